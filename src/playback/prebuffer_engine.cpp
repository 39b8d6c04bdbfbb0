#include "playback/prebuffer_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "output/routing.h"
#include "playback/frame_reader.h"
#include "playback/memory_budget.h"
#include "playback/playback_control.h"
#include "playback/playback_session.h"
#include "playback/sample_decoding.h"
#include "playback/track_chain.h"
#include "playback/track_sequence.h"

namespace qz {

bool updateqolm2(AppContext& ctx) {
    ctx.ui->process_pending();
    return true;
}

std::shared_ptr<PackedTrack> make_track(const EngineArgs& args) {
    // Sized from the open file: every frame there is, a cut-short last one
    // included. The memory is taken only as frames are read into it, but a
    // track that would need more than the system can give is refused before
    // anything is read.
    const FrameReader reader(args.path, args.headsize, args.channels, args.bitdepth);
    const std::uint64_t frames =
        (reader.data_bytes() + reader.frame_bytes() - 1) / reader.frame_bytes();
    if (frames > SIZE_MAX / reader.frame_bytes()) {
        throw std::length_error(
            "The track does not fit in memory; untick \"Pre-Buffer entire "
            "song before playback\" to stream it instead.");
    }
    const std::uint64_t needed = frames * reader.frame_bytes();
    if (std::string why = buffer_refusal(needed, memory_available()); !why.empty()) {
        throw std::runtime_error(why);
    }
    return std::make_shared<PackedTrack>(static_cast<std::size_t>(frames), reader.channels(),
                                         args.bitdepth);
}

bool fill_track(PackedTrack& track, const EngineArgs& args, const std::atomic<double>& volume,
                const std::function<bool()>& after_pass, const BufferProgress& on_progress) {
    FrameReader reader(args.path, args.headsize, args.channels, args.bitdepth);
    std::vector<double> last(track.channels());
    std::size_t written = 0;
    for (;;) {
        const std::size_t room = std::min(kBufferPassFrames, track.capacity_frames() - written);
        const double pass_volume = volume.load();
        track.set_pass_volume(written, pass_volume);
        bool cut_short = false;
        const std::size_t got = room == 0 ? 0
                                          : reader.read_raw(track.room_for(written, room), room,
                                                            pass_volume, last.data(), cut_short);
        written += got;
        if (on_progress) on_progress(written, track.capacity_frames());
        if (got < kBufferPassFrames) {  // the data has ended (or the track is full)
            track.finish(written, cut_short ? last.data() : nullptr);
            return true;
        }
        track.publish(written);
        if (!after_pass()) return false;
    }
}

std::shared_ptr<PackedTrack> buffer_whole_track(const EngineArgs& args,
                                                const std::atomic<double>& volume,
                                                const std::function<bool()>& after_pass,
                                                const BufferProgress& on_progress) {
    std::shared_ptr<PackedTrack> track = make_track(args);
    if (!fill_track(*track, args, volume, after_pass, on_progress)) return nullptr;
    return track;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long Play waits for the whole track before it starts with the part
// that is in: every ordinary track is read well within it, so it plays whole
// as before; a long one starts now and the rest keeps coming in.
constexpr auto kWholeTrackGrace = std::chrono::milliseconds(25);
// What must be in before a track that is still being read starts to play.
constexpr double kLeastSecondsIn = 1.0;

// Reads the track on a thread of its own. The track always ends complete,
// also when reading fails or is called off, so that an output waiting for
// more frames always comes to an end.
class TrackFiller {
  public:
    // Reading ends early once `keep_going` says no (a Stop).
    TrackFiller(AppContext& ctx, const EngineArgs& args, std::shared_ptr<PackedTrack> track,
                std::function<bool()> keep_going)
        : track_(std::move(track)), keep_going_(std::move(keep_going)) {
        thread_ = std::thread([this, &ctx, args] { run(ctx, args); });
    }
    ~TrackFiller() { finish(true); }
    TrackFiller(const TrackFiller&) = delete;
    TrackFiller& operator=(const TrackFiller&) = delete;

    // Waits until the track is whole, or until the grace has passed with
    // enough of it in to start. False when `keep_waiting` said stop first.
    bool wait_to_start(std::size_t least, const std::function<bool()>& keep_waiting) {
        const Clock::time_point grace_ends = Clock::now() + kWholeTrackGrace;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (done_) return true;
            if (!keep_waiting()) return false;
            if (Clock::now() >= grace_ends && track_->frames_ready() >= least) return true;
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    // Ends the filler (at once when `call_off`, else once the track is in)
    // and rethrows what made reading fail, if anything did.
    void finish(bool call_off) {
        if (call_off) call_off_.store(true);
        if (thread_.joinable()) thread_.join();
        if (error_ && !call_off) std::rethrow_exception(std::exchange(error_, nullptr));
    }

  private:
    void run(AppContext& ctx, const EngineArgs& args) {
        // How far the reading has got, on a bar: only when the percentage
        // changes, so a long track does not flood the window with updates.
        int shown = 0;
        ctx.ui->set_progress(kBufferProgress, 0);
        try {
            fill_track(
                *track_, args, ctx.playback.volumevar,
                [&] {
                    updateqolm2(ctx);
                    return !call_off_.load() && keep_going_();
                },
                [&](std::size_t done, std::size_t total) {
                    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
                    if (percent == shown) return;
                    shown = percent;
                    ctx.ui->set_progress(kBufferProgress, percent);
                });
        } catch (...) {
            error_ = std::current_exception();
        }
        ctx.ui->set_progress(kBufferProgress, -1);
        if (!track_->complete()) track_->finish(track_->frames_ready(), nullptr);
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    std::shared_ptr<PackedTrack> track_;
    std::function<bool()> keep_going_;
    std::atomic<bool> call_off_{false};
    std::exception_ptr error_;  // written by the filler, read after the join
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// Reads the queue's next tracks into the sequence while it plays, so that
// the output plays them back to back: each one once the track before it is
// whole and has begun to sound, so that at most two are held. A track of
// another format, or one that does not fit in memory beside the one
// sounding, ends the sequence; the engine then plays it after the output has
// closed. It also turns a seek in frames of the sounding track into one on
// the sequence's timeline, for the output side.
class ReadAhead {
  public:
    ReadAhead(AppContext& ctx, PlaybackSession& session, TrackSequence& sequence,
              const EngineArgs& first)
        : ctx_(ctx), session_(session), sequence_(sequence) {
        thread_ = std::thread([this, first] { run(first); });
    }
    ~ReadAhead() { finish(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The output side's seek, on the sequence's timeline.
    std::atomic<std::int64_t>* seek_to() { return &seek_to_; }

    void finish() {
        end_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    // After finish(): the track that was not joined on, and why.
    std::optional<EngineArgs> follow;
    std::optional<EngineArgs> last_played;  // the track before `follow`
    bool at_boundary = false;               // too large to be held beside the one before

  private:
    bool going() const { return !end_.load() && !session_.stopped(); }

    void pass_on_seek() {
        PlaybackState& pb = ctx_.playback;
        if (pb.seek_to.load() < 0) return;
        const std::int64_t to = pb.seek_to.exchange(-1);
        if (to >= 0) seek_to_.store(static_cast<std::int64_t>(pb.track_offset.load()) + to);
    }

    template <typename Ready>
    bool wait_for(Ready ready) {
        while (going()) {
            pass_on_seek();
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void run(EngineArgs last) {
        PlaybackState& pb = ctx_.playback;
        for (;;) {
            const bool sounding = wait_for([&] {
                return sequence_.last().complete() &&
                       pb.meters.frames_heard() >= sequence_.last_start();
            });
            if (!sounding) break;
            std::optional<EngineArgs> next = next_queued_track(ctx_, last.path);
            if (!next) break;
            if (next->samplerate != last.samplerate || next->channels != last.channels) {
                follow = std::move(next);
                last_played = last;
                break;
            }
            std::shared_ptr<PackedTrack> track;
            try {
                track = make_track(*next);
            } catch (const std::exception&) {
                follow = std::move(next);
                last_played = last;
                at_boundary = true;
                break;
            }
            sequence_.retire_before_last();
            const std::size_t start = sequence_.append(track);
            announce_track(pb, {start, *next});
            try {
                fill_track(*track, *next, pb.volumevar,
                           [&] {
                               pass_on_seek();
                               return going();
                           },
                           {});
            } catch (const std::exception& e) {
                console_error_line(e.what());
            }
            // Cut short (a read error, a Stop): what is in is the track.
            if (!track->complete()) track->finish(track->frames_ready(), nullptr);
            last = *next;
        }
        sequence_.seal();
        while (!end_.load()) {
            pass_on_seek();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    AppContext& ctx_;
    PlaybackSession& session_;
    TrackSequence& sequence_;
    std::atomic<std::int64_t> seek_to_{-1};
    std::atomic<bool> end_{false};
    std::thread thread_;
};

// When the saved channel map applies to a pre-buffered playback.
enum class MapUse {
    WhenSwitchedOn,  // as `chanmapper2` says when playing starts, and said so
    Always,
};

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
// `follow` receives the queue's next track when this one has played to its end
// and one follows; the playback then goes on with it.
void buffer_and_play(AppContext& ctx, PlaybackSession& session, const EngineArgs& a,
                     BackendMode mode, std::optional<EngineArgs>& follow) {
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
    announce_track(ctx.playback, {0, a});
    std::shared_ptr<PackedTrack> track = make_track(a);
    const auto going = [&session] { return !session.stopped(); };
    TrackFiller filler(ctx, a, track, going);
    const auto least = static_cast<std::size_t>(kLeastSecondsIn * request.rate);
    if (!filler.wait_to_start(least, going)) {
        filler.finish(true);  // the reading has ended before "Stopped" is said
        return stopped_by_stop(ctx);
    }
    if (track->complete()) filler.finish(false);  // a read error fails here
    if (session.stopped()) return stopped_by_stop(ctx);
    auto sequence = std::make_shared<TrackSequence>(track);
    request.buffer = sequence;

    console_line("Breaking, no more data");
    console_line("Playing");
    show_started_label(ctx);
    // From here the Play button pauses and resumes, as in streaming.
    show_started_button(ctx);
    request.hold_while = &pb.pauser;
    ReadAhead ahead(ctx, session, *sequence, a);
    request.seek_to = ahead.seek_to();
    // The map was fixed when the engine started; whether to use it is read
    // now, so a Save during buffering decides it.
    request.map = *routing_map(mode, EngineKind::Prebuffered, ctx.output.chanmapper2.load(), map);
    if (mode == BackendMode::PortAudio) {
        console_line(request.map.empty() ? "no mapping" : "with mapping");
    }
    const bool played = session.play_buffer(std::move(request));
    ahead.finish();
    // A read that failed while the track played ends it early: a failure.
    filler.finish(!played);
    if (!played) return stopped_by_stop(ctx);
    // A track that could not follow on the same output: it is read now, and
    // the output closes and opens again in between.
    if ((follow = ahead.follow)) {
        console_line(ahead.at_boundary ? "Reading the next track at the boundary"
                                       : reopen_line(*ahead.last_played, *follow));
        return;
    }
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
        // Nothing is buffering: the window says so rather than "Buffering",
        // and the box gives the cause.
        session.show_failure(e);
        return;
    }
    std::optional<EngineArgs> next;
    session.run([&] { buffer_and_play(ctx, session, a, mode, next); });
    while (next) {
        const EngineArgs track = *std::exchange(next, std::nullopt);
        session.run([&] { buffer_and_play(ctx, session, track, mode, next); });
    }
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
    PlaybackSession session(ctx, {.ticket = a.ticket});
    if (!session.claimed()) return;
    run_prebuffered(ctx, session, a, BackendMode::PortAudio);
}

void doqolm2sc(AppContext& ctx, const EngineArgs& a) {
    PlaybackSession session(ctx, {.clear_stopper = true, .ticket = a.ticket});
    if (!session.claimed()) return;
    run_prebuffered(ctx, session, a, BackendMode::PulseAudio);
}

}  // namespace qz
