#include "playback/pulse_engines.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "output/routing.h"
#include "playback/frame_reader.h"
#include "playback/playback_control.h"
#include "playback/playback_session.h"
#include "playback/sample_decoding.h"
#include "playback/track_chain.h"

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

std::runtime_error unsupported_channels(std::uint64_t channels) {
    return std::runtime_error("Cannot play a file with " + std::to_string(channels) +
                              " channels: only 2, 4 and 6 channels are supported");
}

// Seen a stop request. Stop has set the button, `pauser` and `currentplay`;
// `currentplay` is left alone here, since a newer engine may hold it by now.
void stream_stopped(AppContext& ctx) { ctx.ui->set_text("playlabel", "   Stopped"); }

// One output stream for as long as the queue's tracks keep its format. Returns
// the track of another format that ends it, if one does; the stream has
// played out by then. Every exception is the failure path.
std::optional<EngineArgs> stream_tracks(AppContext& ctx, PlaybackSession& session,
                                        const EngineArgs& a, bool& stopped) {
    PlaybackState& pb = ctx.playback;
    StreamRequest request;
    request.output = current_output(ctx.output);
    session.backend().check_output(request.output);
    const auto params = pulse_stream_params(this_platform(), a.channels);
    const auto map = params
                         ? routing_map_in_force(ctx.output, BackendMode::PulseAudio,
                                                EngineKind::Streaming, static_cast<int>(a.channels))
                         : std::nullopt;
    if (!params || !map) throw unsupported_channels(a.channels);
    request.rate = stream_rate(a.samplerate);
    request.channels = static_cast<int>(a.channels);
    request.block_frames = params->frames_per_block;
    request.buffer_frames = static_cast<std::size_t>(params->player_block);
    request.map = *map;
    request.hold_while = &pb.pauser;

    console_line("Streaming playback");
    show_started_label(ctx);
    TrackChain reader(
        a, [&ctx](const std::string& current) { return next_queued_track(ctx, current); },
        [&pb](const TrackChain::Segment& s) { announce_track(pb, s); });
    SessionStream stream = session.open_stream(request);
    stream->start();

    // A pause is the stream's: it falls silent at once, even in the middle
    // of a Block, and goes on from the first frame not heard.
    const std::size_t per_block = request.block_frames;
    Block block(per_block, static_cast<std::size_t>(a.channels));
    stopped = true;
    for (;;) {
        if (session.stopped()) return std::nullopt;
        const std::int64_t to = pb.seek_to.exchange(-1);
        if (to >= 0) {
            // What the server holds of the old place is dropped.
            seek_chain(pb, reader, static_cast<std::uint64_t>(to));
            stream->flush();
        }
        const std::size_t got = reader.read_block(block, per_block, pb.volumevar.load());
        if (got == 0) break;
        // The last, unfinished Block goes out too, its missing rows silent.
        if (!stream->write(block)) return std::nullopt;
        if (got < per_block) break;
    }
    console_line("Breaking, no more data");
    if (!stream->drain()) return std::nullopt;
    stopped = false;
    return reader.reopen();
}

// Steps from the Playing button on; every exception is the failure path.
void stream_to_output(AppContext& ctx, PlaybackSession& session, const EngineArgs& a) {
    PlaybackState& pb = ctx.playback;
    show_started_button(ctx);
    bool stopped = false;
    std::optional<EngineArgs> next = stream_tracks(ctx, session, a, stopped);
    EngineArgs last = a;
    while (next && !stopped) {
        console_line(reopen_line(last, *next));
        last = *next;
        next = stream_tracks(ctx, session, last, stopped);
    }
    if (stopped) return stream_stopped(ctx);

    ctx.ui->set_play_button(PlayButtonState::Idle);
    pb.pauser = false;
    pb.currentplay = 0;
    ctx.ui->set_text("playlabel", "   Stopped");
}

}  // namespace

void doqolmstreamsc(AppContext& ctx, const EngineArgs& a) {
    ctx.playback.stopper = 0;  // before the claim: a refused request clears it too
    PlaybackSession session(ctx, {.ticket = a.ticket});
    if (!session.claimed() || session.stopped()) return;

    // No half-scale: the dispatch's report, and the window of a failed
    // playback with its box, as every engine gives.
    try {
        (void)half_scale(a.bitdepth);
    } catch (const std::exception& e) {
        return session.fail("Something went wrong read1", e);
    }

    session.run([&] { stream_to_output(ctx, session, a); });
}

}  // namespace qz
