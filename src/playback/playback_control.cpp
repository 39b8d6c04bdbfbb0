#include "playback/playback_control.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/context.h"

namespace qz {

const char* platform_identifier() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

void pausetime(AppContext& ctx, int pause) {
    if (pause == 1) {
        ctx.playback.pauser = true;
        ctx.playback.pause_changed.wake();
        ctx.ui->set_text("playlabel", "   Paused");
        ctx.ui->set_play_button(PlayButtonState::Paused);
    } else {
        ctx.playback.pauser = false;
        ctx.playback.seek_shown = -1;  // the output's clock takes over
        ctx.playback.pause_changed.wake();
        ctx.ui->set_text("playlabel", "   Playing");
        ctx.ui->set_play_button(PlayButtonState::Playing);
    }
}

void show_started_button(AppContext& ctx) {
    ctx.ui->run_on_ui([&ctx] {
        if (ctx.playback.currentplay.load() != 1) return;
        ctx.ui->set_play_button(ctx.playback.pauser.load() ? PlayButtonState::Paused
                                                           : PlayButtonState::Playing);
    });
}

void show_started_label(AppContext& ctx) {
    ctx.ui->run_on_ui([&ctx] {
        if (ctx.playback.currentplay.load() != 1) return;
        ctx.ui->set_text("playlabel", ctx.playback.pauser.load() ? "   Paused" : "   Playing");
    });
}

void endqolm(AppContext& ctx) {
    PlaybackState& pb = ctx.playback;
    ctx.ui->set_focus("labelopen0");
    pb.pauser = false;
    // Given up before the button says so: an engine's word that it has
    // started, reaching the window after this, then changes nothing.
    pb.stopper = 1;
    pb.currentplay = 0;
    pb.failed = false;
    ctx.ui->set_play_button(PlayButtonState::Idle);
    // The one stop action of the playback that holds the output: it ends
    // the buffering, or silences the stream or buffer at once.
    const bool prebuffered = ctx.mode == BackendMode::PortAudio && pb.streamer.load() == 2;
    try {
        pb.stop_session();
        if (prebuffered) pb.streamer = 0;
    } catch (...) {
        console_line("couldnt stop pre-buffered playback");
    }
    pb.q.clear();
    console_line(std::string("Ended ") + platform_identifier() + " playback");
    ctx.ui->set_text("playlabel", "   Stopped");
}

bool volumechange(AppContext& ctx, const std::string& entry) {
    static constexpr std::array<std::pair<std::string_view, double>, 6> kVolumes{{
        {"100%", 1.0},
        {"80%", 0.8},
        {"60%", 0.6},
        {"40%", 0.4},
        {"20%", 0.2},
        {"0%", 0.0},
    }};
    for (const auto& [text, value] : kVolumes) {
        if (entry == text) {
            ctx.playback.volumevar = value;
            return true;
        }
    }
    return false;
}

}  // namespace qz
