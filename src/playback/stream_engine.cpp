#include "playback/stream_engine.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/background_close.h"
#include "output/current_device.h"
#include "output/portaudio_backend.h"
#include "output/portaudio_stream.h"
#include "output/routing.h"
#include "playback/frame_reader.h"
#include "playback/playback_control.h"
#include "playback/playback_session.h"
#include "playback/sample_decoding.h"
#include "playback/track_chain.h"

namespace qz {
namespace {

bool supported_channel_count(std::uint64_t channels) {
    return channels == 2 || channels == 4 || channels == 6;
}

std::size_t block_size(const AppContext& ctx) {
    const int n = ctx.controls.blockvariable.load();
    if (n <= 0 || n > 1 << 16) throw std::runtime_error("Invalid block size " + std::to_string(n));
    return static_cast<std::size_t>(n);
}

// The end of the data, after the stream (if any) has played out and closed.
void end_of_data(AppContext& ctx) {
    ctx.ui->set_play_button(PlayButtonState::Idle);
    ctx.playback.pauser = false;
    ctx.playback.currentplay = 0;
    ctx.ui->set_text("playlabel", "   Stopped");
}

// The stop request seen: Stop has set the flags, the button and the label.
// The stream (closed by now) drops what it held.
void stopping(AppContext& ctx) {
    console_line("stopping");
    // A Block put after Stop emptied the queue is of no use to anyone.
    ctx.playback.q.clear();
}

bool seek_requested(const PlaybackState& pb) { return pb.seek_to.load() >= 0; }

// Goes on from the frame asked for: what the stream holds of the old place
// is dropped, the reader moves.
void seek(PlaybackState& pb, TrackChain& reader, OutputStream& stream) {
    const std::int64_t to = pb.seek_to.exchange(-1);
    if (to < 0) return;
    seek_chain(pb, reader, static_cast<std::uint64_t>(to));
    stream.flush();
}

enum class StreamEnd { Played, Stopped, Empty };

// The stream of a track that a track of another format follows: it plays out
// its end while the next stream opens and fills, and that one starts as soon
// as its last frame has sounded. None when the output cannot do so (it
// plays out whole before the next opens).
PortAudioStream* overlapping(SessionStream& stream) {
    return dynamic_cast<PortAudioStream*>(&stream->device_stream());
}

// Lets the stream before go once its last frame has sounded: the clock is
// the next stream's from then, and the old one is stopped and closed on a
// thread of its own after the silence that carries its last frame out.
bool let_go_when_heard(SessionStream& ending) {
    PortAudioStream* old = overlapping(ending);
    if (!old) return ending->drain();
    if (!old->wait_until_heard()) return false;
    old->leave_meters();
    std::shared_ptr<OutputStream> held = ending.release();
    close_in_background([held] {
        try {
            held->drain();
        } catch (const std::exception&) {
            // Its sound is over; a device lost now has nothing left to lose.
        }
    });
    return true;
}

// One output stream for as long as the queue's tracks keep its format; `next`
// receives the track of another format that ended it, if one did. `ending`:
// on entry, the stream before, still playing out its end; on return, this
// stream when it goes on playing out its end in the same way.
StreamEnd stream_tracks(AppContext& ctx, PlaybackSession& session, const EngineArgs& a,
                        std::optional<EngineArgs>& next, std::optional<SessionStream>& ending) {
    PlaybackState& pb = ctx.playback;
    const std::size_t n = block_size(ctx);
    {
        const FrameReader probe(a.path, a.headsize, a.channels, a.bitdepth);
        if (!supported_channel_count(a.channels) && probe.next_frame_has_data()) {
            throw std::runtime_error("Cannot stream a file with " + std::to_string(a.channels) +
                                     " channels: only 2, 4 and 6 channels are supported");
        }
    }
    // While the stream before still sounds, the window hears of these
    // tracks only once it has ended.
    bool announcing = !ending;
    std::vector<TrackChain::Segment> unannounced;
    TrackChain reader(
        a, [&ctx](const std::string& current) { return next_queued_track(ctx, current); },
        [&pb, &announcing, &unannounced](const TrackChain::Segment& s) {
            if (announcing) {
                announce_track(pb, s);
            } else {
                unannounced.push_back(s);
            }
        });
    const auto end_before = [&]() -> bool {
        if (!ending) return true;
        const bool heard = let_go_when_heard(*ending);
        ending.reset();
        announcing = true;
        for (const TrackChain::Segment& s : unannounced) announce_track(pb, s);
        return heard;
    };
    // No stream runs now; whatever an earlier playback left is dropped. (A
    // stream still playing out its end has taken all of its Blocks.)
    if (!ending) pb.q.clear();

    // Pre-roll: the first Block tests every pair of samples of its frames.
    Block block;
    if (!supported_channel_count(a.channels) ||
        reader.read_block(block, n, pb.volumevar.load(), FrameCheck::AllPairs) == 0) {
        console_line("Breaking, no more data");
        if (!end_before()) return StreamEnd::Stopped;
        return StreamEnd::Empty;
    }

    show_started_label(ctx);
    StreamRequest request;
    request.output = current_output(ctx.output);
    request.rate = stream_rate(a.samplerate);
    request.channels = static_cast<int>(a.channels);
    request.block_frames = n;
    request.map = routing_map_in_force(ctx.output, BackendMode::PortAudio, EngineKind::Streaming,
                                       static_cast<int>(a.channels))
                      .value_or(std::vector<int>{});
    request.hold_while = &pb.pauser;
    // The stream before may still take from the shared queue: a stream
    // opened beside it has a queue of its own.
    request.queue = ending ? nullptr : &pb.q;
    request.on_underflow = [] { console_line("Output underflow, increase blocksize?"); };
    std::optional<SessionStream> opened;
    try {
        opened.emplace(session.open_stream(request));
    } catch (const std::exception&) {
        // A device that takes one stream at a time: the one before plays out
        // and closes first.
        if (!ending) throw;
        if (!end_before()) return StreamEnd::Stopped;
        opened.emplace(session.open_stream(request));
    }
    SessionStream& stream = *opened;
    // Fill the stream before it starts, so its first periods never find
    // it empty.
    bool more = true;
    for (std::size_t queued = 0; more && queued < stream->prefill_blocks(); ++queued) {
        if (!stream->write(block)) return StreamEnd::Stopped;
        more = !reader.at_end() && reader.read_block(block, n, pb.volumevar.load()) > 0;
    }
    if (!end_before()) return StreamEnd::Stopped;
    stream->start();
    while (more) {
        if (seek_requested(pb)) {
            seek(pb, reader, *stream);
            more = reader.read_block(block, n, pb.volumevar.load()) > 0;
            if (!more) break;
        }
        if (!stream->write(block)) return StreamEnd::Stopped;
        more = !reader.at_end() && reader.read_block(block, n, pb.volumevar.load()) > 0;
    }
    console_line("Breaking, no more data");
    next = reader.reopen();
    if (PortAudioStream* s = next ? overlapping(stream) : nullptr) {
        // The delayed outputs' lines end with this stream: the next track
        // has another format.
        if (!stream->write_held()) return StreamEnd::Stopped;
        s->finish_writing();
        ending.emplace(std::move(stream));
        console_line("Queue empty, ending");
        return StreamEnd::Played;
    }
    if (!stream->drain()) return StreamEnd::Stopped;
    console_line("Queue empty, ending");
    return StreamEnd::Played;
}

// Steps from the Playing button on; every exception is the failure path.
void run_stream(AppContext& ctx, PlaybackSession& session, const EngineArgs& a) {
    show_started_button(ctx);
    EngineArgs track = a;
    std::optional<SessionStream> ending;
    for (;;) {
        std::optional<EngineArgs> next;
        const StreamEnd end = stream_tracks(ctx, session, track, next, ending);
        if (end == StreamEnd::Stopped) return stopping(ctx);
        if (end == StreamEnd::Empty || !next) break;
        console_line(reopen_line(track, *next));
        track = *next;
    }
    end_of_data(ctx);
}

}  // namespace

void warn_device_channels(AppContext& ctx, const EngineArgs& a) {
    const PaDeviceSummary device = portaudio_device(current_portaudio_device(ctx.output));
    if (static_cast<std::uint64_t>(std::max(device.max_output_channels, 0)) < a.channels) {
        console_line(
            "Youre playing a file with more channels than your current audio device supports.");
        console_line("Recommend to change your audio device or the program might break.");
        ctx.ui->show_message(
            "Alert",
            "Youre playing a file with more channels than your current audio device "
            "supports.\nRecommend to change your audio device or the program might "
            "break.");
    }
}

void dostream1(AppContext& ctx, const EngineArgs& a) {
    // Device-channel warning: before the claim, so it shows even when the
    // claim then refuses.
    warn_device_channels(ctx, a);

    PlaybackSession session(ctx, {.failure_line = "Something went wrong.stream1",
                                  .streamer = 1,
                                  .clear_stopper = true,
                                  .ticket = a.ticket});
    // Refused, or given up by a Stop while it waited for the output.
    if (!session.claimed() || session.stopped()) return;

    // No half-scale: the dispatch's report, and the window of a failed
    // playback with its box, as every engine gives.
    try {
        (void)half_scale(a.bitdepth);
    } catch (const std::exception& e) {
        return session.fail("Something went wrong read1", e);
    }

    session.run([&] { run_stream(ctx, session, a); });
}

}  // namespace qz
