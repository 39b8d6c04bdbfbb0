#include "creator/creator_actions.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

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

// The path of a written file as the label shows it: absolute, so the user
// knows where to look; a break is allowed after each '/' (a zero-width space,
// in the label only) so a long path wraps inside the label's width.
std::string full_path_text(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    const std::string text = ec ? path : full.lexically_normal().string();
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '/') out += "\u200b";
    }
    return out;
}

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
    ctx.creator.cancel_create = false;  // a Cancel before this run is not for it
    bool started = false;
    int shown = -1;  // the percentage on the bar
    CreateCallbacks callbacks;
    callbacks.on_started = [&] {
        started = true;
        // The previous run's result would read as this one's.
        ctx.ui->set_text("labelcreated1", kCreatedHeading);
        ctx.ui->set_text("labelcreated2", "Creating, please wait.");
        shown = 0;
        ctx.ui->set_progress(kCreateProgress, 0);
    };
    callbacks.on_progress = [&](std::uint64_t done, std::uint64_t total) {
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent == shown) return;  // one update per step of the bar
        shown = percent;
        ctx.ui->set_progress(kCreateProgress, percent);
    };
    callbacks.cancel = &ctx.creator.cancel_create;
    try {
        const CreateResult r = create_qolm(request, callbacks);
        if (r.outcome != CreateResult::Outcome::Written) return;
        ctx.ui->set_progress(kCreateProgress, -1);
        ctx.ui->set_text("labelcreated1",
                         created_summary(full_path_text(r.path), request.samplerate,
                                         request.bitdepth, r.channels));
        ctx.ui->set_text("labelcreated2", "");
    } catch (const CreateCancelled&) {
        ctx.ui->set_progress(kCreateProgress, -1);
        ctx.ui->set_text("labelcreated2", "Cancelled: no file was written.");
        console_line("Creating cancelled: no file was written.");
    } catch (const std::exception& e) {
        if (started) {
            ctx.ui->set_progress(kCreateProgress, -1);
            ctx.ui->set_text("labelcreated2", "");
        }
        console_line("Error. The .qolm file was not created.");
        console_line(e.what());
        ctx.ui->show_message("Error",
                             message_with_reason("The .qolm file was not created.", e.what()));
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
