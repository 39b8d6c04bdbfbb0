#include "playback/prebuffer_engine.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "output/routing.h"
#include "playback/frame_reader.h"
#include "playback/memory_budget.h"
#include "playback/playback_session.h"
#include "playback/sample_decoding.h"

namespace qz {

bool updateqolm2(AppContext& ctx) {
    ctx.ui->process_pending();
    return true;
}

std::shared_ptr<SampleBuffer> buffer_whole_track(
    const EngineArgs& args, const std::atomic<double>& volume,
    const std::function<bool()>& after_pass,
    const std::function<void(std::size_t done, std::size_t total)>& on_progress) {
    FrameReader reader(args.path, args.headsize, args.channels, args.bitdepth);
    const std::size_t channels = reader.channels();

    // Sized once from the open file: every frame there is, a cut-short last
    // one included, so filling it never re-allocates. The memory is only
    // committed as frames are read into it (see SampleBuffer), but a track
    // that would need more than the system can give is refused before
    // anything is allocated.
    const std::uint64_t frames =
        (reader.data_bytes() + reader.frame_bytes() - 1) / reader.frame_bytes();
    if (frames > SIZE_MAX / channels / sizeof(float)) {
        throw std::length_error(
            "The track does not fit in memory; untick \"Pre-Buffer entire "
            "song before playback\" to stream it instead.");
    }
    const std::uint64_t needed = frames * channels * sizeof(float);
    if (std::string why = buffer_refusal(needed, memory_available()); !why.empty()) {
        throw std::runtime_error(why);
    }
    auto buffer = std::make_shared<SampleBuffer>(static_cast<std::size_t>(frames), channels);

    std::vector<double> pass(kBufferPassFrames * channels);
    std::size_t written = 0;
    for (;;) {
        const std::size_t room = std::min(kBufferPassFrames, buffer->capacity_frames() - written);
        const std::size_t got = room == 0 ? 0 : reader.read_into(pass.data(), room, volume.load());
        float* out = buffer->frame(written);
        const std::size_t count = got * channels;
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(pass[i]);
        written += got;
        if (on_progress) on_progress(written, buffer->capacity_frames());
        if (got < kBufferPassFrames) break;  // the data has ended (or the buffer is full)
        if (!after_pass()) return nullptr;
    }
    buffer->set_frames(written);
    return buffer;
}

namespace {

// A Stop has ended this playback (while buffering or playing). Stop has set
// `currentplay` and the label already; `currentplay` is left alone because a
// new playback may hold it by now. The label is set again because this
// engine's own "Buffering" may have reached the window after Stop's text.
void stopped_by_stop(AppContext& ctx) {
    ctx.ui->set_text("playlabel", "   Stopped");
    console_line("Stopped");
}

// Steps from the choice of the channel map on; every exception is the
// failure path.
void buffer_and_play(AppContext& ctx, PlaybackSession& session, const EngineArgs& a,
                     BackendMode mode) {
    PlaybackState& pb = ctx.playback;
    BufferRequest request;
    request.output = current_output(ctx.output);
    session.backend().check_output(request.output);
    const bool supported = a.channels == 2 || a.channels == 4 || a.channels == 6;
    const std::optional<std::vector<int>> map =
        supported ? channel_map_for(ctx.output, static_cast<int>(a.channels)) : std::nullopt;
    if (!map) {
        throw std::runtime_error("Cannot play a file with " + std::to_string(a.channels) +
                                 " channels: only 2, 4 and 6 channels are supported");
    }
    request.rate = stream_rate(a.samplerate);

    console_line("Buffering entire song before playback");
    if (session.stopped()) return stopped_by_stop(ctx);
    // How far the buffering has got, on a bar: only when the percentage
    // changes, so a long track does not flood the window with updates.
    int shown = 0;
    ctx.ui->set_progress(kBufferProgress, 0);
    const auto hide_bar = [&ctx] { ctx.ui->set_progress(kBufferProgress, -1); };
    try {
        request.buffer = buffer_whole_track(
            a, pb.volumevar,
            [&] {
                updateqolm2(ctx);
                return !session.stopped();
            },
            [&](std::size_t done, std::size_t total) {
                const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
                if (percent == shown) return;
                shown = percent;
                ctx.ui->set_progress(kBufferProgress, percent);
            });
    } catch (...) {
        hide_bar();
        throw;
    }
    hide_bar();
    if (!request.buffer || session.stopped()) return stopped_by_stop(ctx);

    console_line("Breaking, no more data");
    console_line("Playing");
    ctx.ui->set_text("playlabel", "   Playing");
    // From here the Play button pauses and resumes, as in streaming.
    ctx.ui->set_play_button(PlayButtonState::Playing);
    request.hold_while = &pb.pauser;
    request.seek_to = &pb.seek_to;
    // The map was fixed when the engine started; whether to use it is read
    // now, so a Save during buffering decides it.
    request.map = *routing_map(mode, EngineKind::Prebuffered, ctx.output.chanmapper2.load(), map);
    if (mode == BackendMode::PortAudio) {
        console_line(request.map.empty() ? "no mapping" : "with mapping");
    }
    if (!session.play_buffer(std::move(request))) return stopped_by_stop(ctx);
    ctx.ui->set_play_button(PlayButtonState::Idle);
    pb.pauser = false;
    pb.currentplay = 0;
    ctx.ui->set_text("playlabel", "   Stopped");
    console_line("Stopped");
}

// What both engines do once they hold the output.
void run_prebuffered(AppContext& ctx, PlaybackSession& session, const EngineArgs& a,
                     BackendMode mode) {
    ctx.ui->set_text("playlabel", "   Buffering");
    try {
        (void)half_scale(a.bitdepth);
    } catch (const std::exception& e) {
        console_error_line(e.what());
        // Nothing is buffering: the label says so rather than "Buffering".
        ctx.ui->set_text("playlabel", kStoppedAfterError);
        return;
    }
    session.run([&] { buffer_and_play(ctx, session, a, mode); });
}

}  // namespace

void doqolm2(AppContext& ctx, const EngineArgs& a) {
    ctx.playback.streamer = 2;  // first, also when the claim then refuses
    try {
        warn_device_channels(ctx, a);
    } catch (const std::exception& e) {
        // No device to compare with: the engine's worker ends, as for a
        // failure before buffering starts.
        console_error_line(e.what());
        return;
    }
    PlaybackSession session(ctx, {});
    if (!session.claimed()) return;
    run_prebuffered(ctx, session, a, BackendMode::PortAudio);
}

void doqolm2sc(AppContext& ctx, const EngineArgs& a) {
    PlaybackSession session(ctx, {.clear_stopper = true});
    if (!session.claimed()) return;
    run_prebuffered(ctx, session, a, BackendMode::PulseAudio);
}

}  // namespace qz
