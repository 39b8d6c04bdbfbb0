#include "playback/pulse_engines.h"

#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "output/sample_buffer.h"
#include "playback/frame_reader.h"
#include "playback/prebuffer_engine.h"
#include "playback/sample_decoding.h"

namespace qz {

StreamPlatform this_platform() {
#if defined(__linux__)
    return StreamPlatform::Linux;
#elif defined(_WIN32)
    return StreamPlatform::Windows;
#else
    return StreamPlatform::Other;
#endif
}

std::optional<PulseStreamParams> pulse_stream_params(StreamPlatform platform,
                                                     std::uint64_t channels) {
    if (channels != 2 && channels != 4 && channels != 6) return std::nullopt;
    switch (platform) {
        case StreamPlatform::Linux:
            if (channels == 2) return PulseStreamParams{8192, 4096};
            if (channels == 4) return PulseStreamParams{8192, 16384};
            return PulseStreamParams{12000, 8192};
        case StreamPlatform::Windows:
            if (channels == 6) return PulseStreamParams{12000, 8192};
            return PulseStreamParams{8192, 4096};
        case StreamPlatform::Other:
            break;
    }
    return PulseStreamParams{512, 256};
}

namespace {

// Installs an engine's stop action as PlaybackState::stop_pulse and removes
// it when the engine ends, unless a newer engine has installed its own.
class PulseStopInstall {
  public:
    PulseStopInstall(PlaybackState& pb, std::shared_ptr<PulseStopper> stopper)
        : pb_(pb), stopper_(std::move(stopper)) {
        std::lock_guard lock(pb_.prebuffer_mutex);
        pb_.stop_pulse = Action{stopper_};
    }
    ~PulseStopInstall() {
        std::lock_guard lock(pb_.prebuffer_mutex);
        const auto* action = pb_.stop_pulse.target<Action>();
        if (action && action->stopper == stopper_) pb_.stop_pulse = nullptr;
    }
    PulseStopInstall(const PulseStopInstall&) = delete;
    PulseStopInstall& operator=(const PulseStopInstall&) = delete;

  private:
    struct Action {
        std::shared_ptr<PulseStopper> stopper;
        void operator()() const { stopper->stop(); }
    };
    PlaybackState& pb_;
    std::shared_ptr<PulseStopper> stopper_;
};

std::runtime_error unsupported_channels(std::uint64_t channels) {
    return std::runtime_error("Cannot play a file with " + std::to_string(channels) +
                              " channels: only 2, 4 and 6 channels are supported");
}

// ---------------------------------------------------------------------------
// Streaming

// The stop request: Stop's flag, or the stopper Stop has silenced the stream
// with (which also holds when a newer engine has cleared `stopper` already).
bool stop_requested(const PlaybackState& pb, const PulseStopper& stopper) {
    return pb.stopper.load() == 1 || stopper.stopped();
}

// Seen a stop request. Stop has set the button, `pauser` and `currentplay`;
// `currentplay` is left alone here, since a newer engine may hold it by now.
void stream_stopped(AppContext& ctx) { ctx.ui->set_text("playlabel", "   Stopped"); }

// Steps from the Playing button on; every exception is the failure path.
void stream_to_sink(AppContext& ctx, const EngineArgs& a,
                    const std::shared_ptr<PulseStopper>& stopper) {
    PlaybackState& pb = ctx.playback;
    ctx.ui->set_play_button(PlayButtonState::Playing);

    PulseBackend& backend = pulse_backend_in_use(ctx.output);
    const PulseSink sink = current_pulse_sink(backend, ctx.output);
    const auto params = pulse_stream_params(this_platform(), a.channels);
    const auto map =
        params ? channel_map_for(ctx.output, static_cast<int>(a.channels)) : std::nullopt;
    if (!params || !map) throw unsupported_channels(a.channels);
    const int rate = pulse_rate(a.samplerate);

    console_line("Streaming playback");
    ctx.ui->set_text("playlabel", "   Playing");
    FrameReader reader(a.path, a.headsize, a.channels, a.bitdepth);
    PulseStream stream(backend, sink, rate, params->player_block, *map, stopper);

    const std::size_t channels = static_cast<std::size_t>(a.channels);
    const std::size_t per_block = params->frames_per_block;
    Block block(per_block, channels);
    {
        const Block lead_in(pulse_lead_in_frames(rate), channels);
        if (!stream.write(lead_in)) return stream_stopped(ctx);
    }
    // While paused the stream is kept going with silence, one poll's worth at
    // a time (the hand-over paces the poll): a stream left to run dry makes
    // the server rewind when data comes again, and frames of the resumed
    // track were measured lost to that.
    const Block pause_fill(
        static_cast<std::size_t>(rate) * static_cast<std::size_t>(kPausePoll.count()) / 1000,
        channels);
    for (;;) {
        while (pb.pauser.load() && !stop_requested(pb, *stopper)) {
            if (!stream.write(pause_fill)) return stream_stopped(ctx);
        }
        if (stop_requested(pb, *stopper)) return stream_stopped(ctx);
        const std::size_t got = reader.read_block(block, per_block, pb.volumevar.load());
        if (got == 0) break;
        // The last, unfinished Block goes out too, its missing rows silent.
        if (!stream.write(block)) return stream_stopped(ctx);
        if (got < per_block) break;
    }
    console_line("Breaking, no more data");
    if (!stream.drain()) return stream_stopped(ctx);

    ctx.ui->set_play_button(PlayButtonState::Idle);
    pb.pauser = false;
    pb.currentplay = 0;
    ctx.ui->set_text("playlabel", "   Stopped");
}

// ---------------------------------------------------------------------------
// Pre-buffered

// Stop has ended this playback (while buffering or playing).
void prebuffer_stopped(AppContext& ctx) {
    ctx.ui->set_text("playlabel", "   Stopped");
    console_line("Stopped");
}

// Steps from the choice of the sink on; every exception is the failure path.
void buffer_and_play_on_sink(AppContext& ctx, const EngineArgs& a,
                             const std::shared_ptr<PulseStopper>& stopper) {
    PlaybackState& pb = ctx.playback;
    PulseBackend& backend = pulse_backend_in_use(ctx.output);
    const PulseSink sink = current_pulse_sink(backend, ctx.output);
    const auto map = a.channels == 2 || a.channels == 4 || a.channels == 6
                         ? channel_map_for(ctx.output, static_cast<int>(a.channels))
                         : std::nullopt;
    if (!map) throw unsupported_channels(a.channels);
    const int rate = pulse_rate(a.samplerate);

    console_line("Buffering entire song before playback");
    if (stopper->stopped()) return prebuffer_stopped(ctx);
    const std::shared_ptr<SampleBuffer> track = buffer_whole_track(a, pb.volumevar, [&] {
        updateqolm2(ctx);
        return !stopper->stopped();
    });
    if (!track || stopper->stopped()) return prebuffer_stopped(ctx);

    console_line("Breaking, no more data");
    console_line("Playing");
    ctx.ui->set_text("playlabel", "   Playing");
    const std::span<const float> samples(track->data(), track->frames() * track->channels());
    if (!play_whole_on_sink(backend, sink, rate, samples, *map, stopper)) {
        return prebuffer_stopped(ctx);
    }
    pb.currentplay = 0;
    ctx.ui->set_text("playlabel", "   Stopped");
    console_line("Stopped");
}

}  // namespace

void doqolmstreamsc(AppContext& ctx, const EngineArgs& a) {
    PlaybackState& pb = ctx.playback;
    pb.stopper = 0;  // before the claim: a refused request clears it too
    if (!pb.claim_playback()) return;
    // Wait until an engine that Stop has silenced lets go of the output.
    std::unique_lock owner(pb.output_owner);
    auto stopper = std::make_shared<PulseStopper>();
    PulseStopInstall install(pb, stopper);
    // A Stop between the claim and the install found nothing to silence, but
    // it has given the playback up: honour it.
    if (pb.currentplay.load() == 0) stopper->stop();

    (void)half_scale(a.bitdepth);  // no half-scale: thrown to the dispatch

    try {
        stream_to_sink(ctx, a, stopper);
    } catch (const std::exception& e) {
        owner.unlock();
        console_line("Something went wrong.");
        console_line(e.what());
        ctx.ui->show_message("Error", "Something went wrong.");
    }
}

void doqolm2sc(AppContext& ctx, const EngineArgs& a) {
    PlaybackState& pb = ctx.playback;
    if (!pb.claim_playback()) return;
    std::unique_lock owner(pb.output_owner);
    pb.stopper = 0;
    auto stopper = std::make_shared<PulseStopper>();
    PulseStopInstall install(pb, stopper);
    if (pb.currentplay.load() == 0) stopper->stop();

    run_prebuffered(ctx, a, owner, [&] { buffer_and_play_on_sink(ctx, a, stopper); });
}

}  // namespace qz
