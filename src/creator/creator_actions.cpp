#include "creator/creator_actions.h"

#include <exception>
#include <mutex>

#include "base/console.h"
#include "base/context.h"
#include "creator/qolm_writer.h"

namespace qz {

CreateRequest take_create_request(AppContext& ctx, const std::string& entry_text) {
    CreateRequest r;
    r.qolmname = entry_text;
    {
        std::lock_guard lock(ctx.creator.mutex);
        const CreatorState& c = ctx.creator;
        r.wav = c.filewav;
        r.samplerate = c.sampleratewav1;
        r.bitdepth = c.bitdepthwav1;
        r.headsizewav = c.headsizewav1;
    }
    {
        std::lock_guard lock(ctx.trackinfo.mutex);
        const TrackInfo& t = ctx.trackinfo;
        r.tags = {t.tracknamec, t.artistnamec, t.albumnamec, t.tracknumc, t.yearnumc};
    }
    return r;
}

std::string created_summary(const std::string& file_name, std::uint64_t rate, std::uint64_t depth,
                            unsigned channels) {
    return ".qolm file exported as:\n\n" + file_name + "\n" + std::to_string(rate) + ", " +
           std::to_string(depth) + "bits\n" + "Number of channels: " + std::to_string(channels) +
           ".0";
}

namespace {

// The part of the request read when the run starts: the mono and channel
// flags of the probes, and the settings in force.
void read_run_settings(AppContext& ctx, CreateRequest& request) {
    {
        std::lock_guard lock(ctx.creator.mutex);
        request.mono = ctx.creator.filemono;
        request.quadro = ctx.creator.quadro;
        request.hexa = ctx.creator.hexa;
    }
    request.manualheader = static_cast<std::uint64_t>(ctx.output.manualheader.load());
    std::lock_guard lock(ctx.output.mutex);
    request.customdir = ctx.output.customdir1;
}

}  // namespace

void createqolm(AppContext& ctx, CreateRequest request) {
    read_run_settings(ctx, request);
    bool started = false;
    CreateCallbacks callbacks;
    callbacks.on_started = [&] {
        started = true;
        ctx.ui->set_text("labelcreated2", "Creating, please wait.");
    };
    try {
        const CreateResult r = create_qolm(request, callbacks);
        if (r.outcome != CreateResult::Outcome::Written) return;
        ctx.ui->set_text("labelcreated1", created_summary(r.file_name, request.samplerate,
                                                          request.bitdepth, r.channels));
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
