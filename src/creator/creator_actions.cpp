#include "creator/creator_actions.h"

#include <exception>
#include <mutex>

#include "base/console.h"
#include "base/context.h"
#include "creator/qolm_writer.h"

namespace qz {

CreateArgs take_create_args(AppContext& ctx, const std::string& entry_text) {
    CreateArgs a;
    a.qolmname = entry_text;
    {
        std::lock_guard lock(ctx.creator.mutex);
        const CreatorState& c = ctx.creator;
        a.wav1 = c.filewav[0];
        a.wav2 = c.filewav[1];
        a.wav3 = c.filewav[2];
        a.samplerate = c.sampleratewav1;
        a.bitdepth = c.bitdepthwav1;
        a.headsizewav = c.headsizewav1;
    }
    {
        std::lock_guard lock(ctx.trackinfo.mutex);
        const TrackInfo& t = ctx.trackinfo;
        a.track = t.tracknamec;
        a.artist = t.artistnamec;
        a.album = t.albumnamec;
        a.trnum = t.tracknumc;
        a.year = t.yearnumc;
    }
    return a;
}

std::string created_summary(const std::string& file_name, std::uint64_t rate, std::uint64_t depth,
                            unsigned channels) {
    return ".qolm file exported as:\n\n" + file_name + "\n" + std::to_string(rate) + ", " +
           std::to_string(depth) + "bits\n" + "Number of channels: " + std::to_string(channels) +
           ".0";
}

void createqolm(AppContext& ctx, const CreateArgs& args) {
    CreateRequest request;
    request.qolmname = args.qolmname;
    request.wav = {args.wav1, args.wav2, args.wav3};
    request.samplerate = args.samplerate;
    request.bitdepth = args.bitdepth;
    request.headsizewav = args.headsizewav;
    request.tags = {args.track, args.artist, args.album, args.trnum, args.year};
    {
        // The mono flags and the channel flags are read as they are now.
        std::lock_guard lock(ctx.creator.mutex);
        request.mono = ctx.creator.filemono;
        request.quadro = ctx.creator.quadro;
        request.hexa = ctx.creator.hexa;
    }
    request.manualheader = static_cast<std::uint64_t>(ctx.output.manualheader.load());
    {
        std::lock_guard lock(ctx.output.mutex);
        request.customdir = ctx.output.customdir1;
    }

    bool started = false;
    CreateCallbacks callbacks;
    callbacks.on_started = [&] {
        started = true;
        ctx.ui->set_text("labelcreated2", "Creating, please wait.");
    };
    try {
        const CreateResult r = create_qolm(request, callbacks);
        if (r.outcome != CreateResult::Outcome::Written) return;
        ctx.ui->set_text("labelcreated1",
                         created_summary(r.file_name, args.samplerate, args.bitdepth, r.channels));
        ctx.ui->set_text("labelcreated2", "");
    } catch (const std::exception& e) {
        if (started) ctx.ui->set_text("labelcreated2", "");
        console_line("Error. The .qolm file was not created.");
        console_line(e.what());
        ctx.ui->show_message("Error", std::string("The .qolm file was not created.\n") + e.what());
    }
}

void submittrackinfo(AppContext& ctx, const std::string& track1, const std::string& artist1,
                     const std::string& album1, const std::string& tracknum1,
                     const std::string& year1) {
    {
        std::lock_guard lock(ctx.trackinfo.mutex);
        TrackInfo& t = ctx.trackinfo;
        t.tracknamec = track1;
        t.artistnamec = artist1;
        t.albumnamec = album1;
        t.tracknumc = tracknum1;
        t.yearnumc = year1;
    }
    ctx.ui->set_text("labelinfoadded", "Track info saved");
}

}  // namespace qz
