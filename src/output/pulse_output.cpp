#include "output/pulse_output.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "output/calibration.h"
#include "output/output_meters.h"
#include "playback/block.h"

namespace qz {

std::size_t pulse_lead_in_frames(int rate) {
    return static_cast<std::size_t>(rate) * static_cast<std::size_t>(kPulseLeadIn.count()) / 1000;
}

PulseSink pulse_sink_at(PulseBackend& backend, int output) {
    if (output >= 0) return backend.sink_at(output);
    return backend.default_sink();
}

int pulse_rate(unsigned long long rate) { return stream_rate(rate); }

// ---------------------------------------------------------------------------
// The back end

namespace {

SpeakerPosition position_of(int pa_position) {
    // The library's own numbering of positions (pa_channel_position_t).
    switch (pa_position) {
        case 0:  // mono
        case 3:
            return SpeakerPosition::FrontCenter;
        case 1:
            return SpeakerPosition::FrontLeft;
        case 2:
            return SpeakerPosition::FrontRight;
        case 4:
            return SpeakerPosition::RearCenter;
        case 5:
            return SpeakerPosition::RearLeft;
        case 6:
            return SpeakerPosition::RearRight;
        case 7:
            return SpeakerPosition::Lfe;
        case 10:
            return SpeakerPosition::SideLeft;
        case 11:
            return SpeakerPosition::SideRight;
        default:
            return SpeakerPosition::Other;
    }
}

std::vector<int> identity_map(int channels) {
    std::vector<int> map(static_cast<std::size_t>(channels));
    for (int i = 0; i < channels; ++i) map[static_cast<std::size_t>(i)] = i;
    return map;
}

// Of what the server holds when a calibration changes, this much is left
// as it is: the sink goes on taking frames while the new ones are made and
// sent.
constexpr int kRemakeMarginMs = 30;

// A stream on a sink fed Blocks by one writer. The clock: the server says how
// many frames it has played; each stretch handed over is remembered with the
// track frame it starts at (or as silence that is not track: the lead-in and
// the keep-alive silence of a pause), so the frame playing now is known.
class PulseFedStream : public OutputStream {
  public:
    PulseFedStream(PulseBackend& backend, const PulseSink& sink, const StreamRequest& request,
                   const std::vector<int>& map)
        : request_(request),
          map_(map),
          stopper_(std::make_shared<StopSignal>()),
          buffer_frames_(request.buffer_frames > 0 ? static_cast<int>(request.buffer_frames)
                                                   : std::max(1024, request.rate / 4)),
          stream_(backend, sink, request.rate, buffer_frames_, map, stopper_) {
        if (request.hold_changed) {
            on_hold_ = request.hold_changed->subscribe([this] { stream_.wake(); });
        }
    }

    std::size_t prefill_blocks() const override { return 0; }

    void start() override {
        if (started_) return;
        started_ = true;
        write_silence(pulse_lead_in_frames(request_.rate));
    }

    bool write(Block& block) override {
        start();
        if (block.channels != static_cast<std::size_t>(request_.channels)) {
            return stream_.write(block);  // refused there, with the back end's words
        }
        const std::int64_t first =
            block.first >= 0 ? block.first : static_cast<std::int64_t>(track_end_);
        return hand_over(block.samples.data(), block.frames, first);
    }

    // Not track: the stretch is heard, the clock stays at the track's end.
    bool write_tail(Block& block) override {
        start();
        if (block.channels != static_cast<std::size_t>(request_.channels)) {
            return stream_.write(block);  // refused there, with the back end's words
        }
        return hand_over(block.samples.data(), block.frames, -1);
    }

    bool write_silence(std::size_t frames) override {
        if (frames == 0) return !stopped();
        const Block silence(frames, static_cast<std::size_t>(request_.channels));
        stretches_.push_back({timeline_, frames, -1});
        timeline_ += frames;
        const bool taken = stream_.write(silence);
        publish_position(false);
        return taken;
    }

    void flush() override {
        if (stage_) {
            stage_->forget_history();
            forget_made();
        }
        stream_.flush();
        // Nothing handed over beyond what has played is left: the next
        // stretch follows at once.
        if (const auto played = stream_.played_frames()) timeline_ = *played;
        stretches_.clear();
    }

    bool drain() override {
        start();
        const bool done = stream_.drain();
        if (done && request_.meters) {
            request_.meters->publish_position(track_end_, track_end_, false,
                                              std::chrono::steady_clock::now());
        }
        return done;
    }

    void stop() override { stopper_->stop(); }
    bool stopped() const override { return stopper_->stopped(); }
    double period_seconds() const override { return stream_.buffer_seconds(); }

    // The calibration runs here, a piece at a time just before the server
    // takes it; when its values change, what the server holds is made again
    // and written over, so that the change is heard within 100 ms whatever
    // the server holds.
    bool run_at_hand_over(const std::shared_ptr<CalibrationStage>& stage) override {
        stage_ = stage;
        // As many as cover what the server holds, and a little more.
        marks_.emplace(mark_spacing(),
                       static_cast<std::size_t>(buffer_frames_) / mark_spacing() + 4);
        return true;
    }

    // Marks of the stage's state are taken every 10 ms.
    std::size_t mark_spacing() const {
        return static_cast<std::size_t>(std::max(request_.rate / 100, 1));
    }

    // The track frame after the last one handed over.
    std::uint64_t track_end() const { return track_end_; }

    std::size_t remake_margin() const {
        return static_cast<std::size_t>(request_.rate) * kRemakeMarginMs / 1000;
    }

    // The earliest track frame that the server holds and the sink has not
    // taken, less `margin` frames (the sink goes on taking meanwhile), in
    // the run of track frames that ends the timeline (nothing else is made
    // again). None when the server cannot say or holds too little.
    std::optional<std::uint64_t> rewritable_from(std::size_t margin) {
        const std::optional<std::size_t> unread = stream_.unread_frames();
        if (!unread || *unread <= margin) return std::nullopt;
        const std::uint64_t from = timeline_ - std::min<std::uint64_t>(*unread - margin, timeline_);
        std::uint64_t end = timeline_;           // where the later stretch starts
        std::uint64_t track_after = track_end_;  // its first track frame
        for (auto it = stretches_.rbegin(); it != stretches_.rend(); ++it) {
            const Stretch& s = *it;
            if (s.first < 0 || s.start + s.length != end ||
                static_cast<std::uint64_t>(s.first) + s.length != track_after) {
                break;
            }
            if (s.start <= from) return static_cast<std::uint64_t>(s.first) + (from - s.start);
            end = s.start;
            track_after = static_cast<std::uint64_t>(s.first);
        }
        return std::nullopt;
    }

    // Writes `samples`, track frames from `first` to the track's end as
    // handed over, over what the server holds of them: frame for frame, so
    // the clock and the order of frames stay as they were. False when
    // stopped.
    bool overwrite_track(std::uint64_t first, const std::vector<double>& samples) {
        const auto channels = static_cast<std::size_t>(request_.channels);
        if (first + samples.size() / channels != track_end_) return !stopped();
        // A pause hands the kept frames over again: they are these now.
        if (first >= recent_first_ && (track_end_ - recent_first_) * channels == recent_.size()) {
            std::copy(
                samples.begin(), samples.end(),
                recent_.begin() + static_cast<std::ptrdiff_t>((first - recent_first_) * channels));
        }
        return stream_.overwrite_last(samples);
    }

  private:
    static constexpr std::chrono::milliseconds kHoldPoll{250};

    bool held() const { return request_.hold_while && request_.hold_while->load(); }

    // Hands `frames` frames from track frame `first` to the stream (-1:
    // frames after the track's end that are not track, a tail). With the
    // calibration run here, each time the server has room, as much as it
    // takes is made and handed over at once (as many writes as without
    // it); a change of its values seen on the way is written over what the
    // server holds.
    bool hand_over(const double* samples, std::size_t frames, std::int64_t first) {
        const auto channels = static_cast<std::size_t>(request_.channels);
        if (!stage_) {
            publish_levels(samples, frames);
            return send(samples, frames, first);
        }
        for (std::size_t done = 0; done < frames;) {
            if (held() && !hold_here()) return false;
            // Not a few frames at a time, each with its own write: 10 ms
            // at the least (never more than a small part of what the
            // server granted, or the wait could outlast it), or what is
            // left.
            const auto granted = static_cast<std::size_t>(stream_.buffer_seconds() * request_.rate);
            const std::size_t least = std::min(
                {static_cast<std::size_t>(request_.rate) / 100, granted / 4, frames - done});
            const std::optional<std::size_t> room =
                stream_.writable_frames(request_.hold_while, least);
            if (!room) return false;
            if (*room == 0) continue;  // held
            // After the wait, which is where a change mostly comes: making
            // the next frames takes it up.
            if (stage_->change_waiting() && !remake_held()) return false;
            const std::size_t n = std::min(*room, frames - done);
            const std::int64_t at = first < 0 ? -1 : first + static_cast<std::int64_t>(done);
            make(samples + done * channels, n, at);
            publish_levels(made_.data(), n);
            if (!send(made_.data(), n, at)) return false;
            done += n;
        }
        return !stopped();
    }

    // Runs the stage on `frames` frames from track frame `first` (-1: not
    // track) into made_. Track frames are kept as they came, with a mark
    // of the stage's state every 10 ms among them: what a remake starts
    // from.
    void make(const double* samples, std::size_t frames, std::int64_t first) {
        const auto channels = static_cast<std::size_t>(request_.channels);
        made_.assign(samples, samples + frames * channels);
        if (first < 0) {
            stage_->process(made_.data(), frames);
            return;
        }
        const auto at = static_cast<std::uint64_t>(first);
        if (at != raw_first_ + raw_.size() / channels) {
            // A jump (a seek, the next track): nothing before it is made again.
            forget_made();
            raw_first_ = at;
        }
        raw_.insert(raw_.end(), samples, samples + frames * channels);
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(mark_spacing(), frames - done);
            marks_->mark(static_cast<std::size_t>(at + done), *stage_);
            stage_->process(made_.data() + done * channels, n);
            done += n;
        }
        // Only what the server may still hold is ever made again: a second
        // more than that is kept, and the rest let go in bulk.
        const std::size_t keep =
            static_cast<std::size_t>(buffer_frames_) + static_cast<std::size_t>(request_.rate);
        if (raw_.size() / channels > 2 * keep) {
            const std::size_t gone = raw_.size() / channels - keep;
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(gone * channels));
            raw_first_ += gone;
        }
    }

    void forget_made() {
        raw_.clear();
        marks_->clear();
    }

    // Makes again, with the values in force now, what the server holds of
    // the track and the sink has not taken (less a margin: the sink goes on
    // taking meanwhile), from the earliest mark there, and writes it over
    // what the server holds. False when stopped.
    bool remake_held() {
        const auto channels = static_cast<std::size_t>(request_.channels);
        const std::optional<std::uint64_t> from = rewritable_from(remake_margin());
        if (!from || (track_end_ - raw_first_) * channels != raw_.size()) return !stopped();
        const std::optional<std::size_t> at =
            marks_->rewind(static_cast<std::size_t>(std::max(*from, raw_first_)),
                           static_cast<std::size_t>(track_end_), *stage_);
        if (!at) return !stopped();
        made_.assign(raw_.begin() + static_cast<std::ptrdiff_t>((*at - raw_first_) * channels),
                     raw_.end());
        stage_->process(made_.data(), made_.size() / channels);
        return overwrite_track(*at, made_);
    }

    // Hands `frames` frames from track frame `first` to the stream as they
    // are, in step with the clock; a pause asked meanwhile is carried out on
    // the way. `first` -1: not track (a tail).
    bool send(const double* samples, std::size_t frames, std::int64_t first) {
        const auto channels = static_cast<std::size_t>(request_.channels);
        const bool track = first >= 0;
        std::size_t done = 0;
        for (;;) {
            if (held() && !hold_here()) return false;
            if (done == frames) break;
            const std::uint64_t at = track ? static_cast<std::uint64_t>(first) + done : 0;
            const std::size_t rest = frames - done;
            stretches_.push_back({timeline_, rest, track ? static_cast<std::int64_t>(at) : -1});
            const std::optional<std::size_t> taken = stream_.write_until(
                {samples + done * channels, rest * channels}, request_.hold_while);
            if (!taken) return false;
            // The stretch is what the server took, nothing more.
            stretches_.back().length = *taken;
            timeline_ += *taken;
            if (track) {
                remember(samples + done * channels, *taken, at);
                track_end_ = at + *taken;
            }
            done += *taken;
            publish_position(track);
        }
        return !stopped();
    }

    // Keeps the track frames handed over and not yet heard: a pause drops
    // them from the server and hands them over again on resume.
    void remember(const double* samples, std::size_t frames, std::uint64_t first) {
        const auto channels = static_cast<std::size_t>(request_.channels);
        if (recent_.empty() || first != recent_first_ + recent_.size() / channels) {
            recent_.clear();
            recent_first_ = first;
        }
        recent_.insert(recent_.end(), samples, samples + frames * channels);
    }

    void forget_heard(std::uint64_t heard) {
        // In bulk, not at every hand-over: at most a second is kept beyond
        // what the server holds.
        const auto channels = static_cast<std::size_t>(request_.channels);
        const auto rate = static_cast<std::uint64_t>(request_.rate);
        if (heard < recent_first_ + rate) return;
        const std::uint64_t drop =
            std::min<std::uint64_t>(heard - recent_first_, recent_.size() / channels);
        recent_.erase(recent_.begin(),
                      recent_.begin() + static_cast<std::ptrdiff_t>(drop * channels));
        recent_first_ += drop;
    }

    // A pause: silence at once (the server drops what it holds), the clock
    // standing at the first frame not heard; the stream is kept going with
    // silence until the pause ends (a stream left to run dry makes the
    // server rewind when data comes again, and frames of the resumed track
    // were measured lost to that). Then the frames the server dropped are
    // handed over again. False when stopped.
    bool hold_here() {
        const std::optional<std::uint64_t> played = stream_.pause();
        if (stopped()) return false;
        std::uint64_t next = track_end_;
        if (played) {
            next = track_frame_at(*played);
            // Nothing handed over beyond what has played is left.
            timeline_ = *played;
        }
        stretches_.clear();
        last_heard_ = next;
        std::vector<double> dropped;
        const auto channels = static_cast<std::size_t>(request_.channels);
        if (next >= recent_first_ && next < track_end_ &&
            (track_end_ - recent_first_) * channels <= recent_.size()) {
            dropped.assign(
                recent_.begin() + static_cast<std::ptrdiff_t>((next - recent_first_) * channels),
                recent_.begin() +
                    static_cast<std::ptrdiff_t>((track_end_ - recent_first_) * channels));
        } else {
            next = track_end_;  // nothing kept to hand over again
        }
        recent_.clear();
        track_end_ = next;
        if (request_.meters) {
            request_.meters->publish_position(next, next, false, std::chrono::steady_clock::now());
        }
        // The stream starts again from empty: as at its start, silence goes
        // first, so that the rewind of the sink meets no track frame.
        write_silence(pulse_lead_in_frames(request_.rate));
        while (held() && !stopped()) {
            write_silence(static_cast<std::size_t>(request_.rate) *
                          static_cast<std::size_t>(kHoldPoll.count()) / 1000);
        }
        if (stopped()) return false;
        const std::size_t frames = dropped.size() / channels;
        return frames == 0 || send(dropped.data(), frames, static_cast<std::int64_t>(next));
    }

    struct Stretch {
        std::uint64_t start;   // on the stream's timeline
        std::uint64_t length;  // frames
        std::int64_t first;    // track frame at its start; -1: silence
    };

    void publish_levels(const double* samples, std::size_t frames) {
        const auto channels = static_cast<std::size_t>(request_.channels);
        if (!request_.meters || map_.size() < channels) return;
        // Each stream channel lands on its mapped output.
        request_.meters->publish_levels(samples, frames, channels, map_.data());
    }

    // The track frame playing at timeline frame `played`.
    std::uint64_t track_frame_at(std::uint64_t played) {
        // Stretches wholly played long ago are of no more use.
        while (stretches_.size() > 1 && stretches_[1].start <= played) {
            last_heard_ = end_of(stretches_.front());
            stretches_.pop_front();
        }
        if (stretches_.empty() || played < stretches_.front().start) return last_heard_;
        const Stretch& s = stretches_.front();
        if (s.first < 0) return last_heard_;
        return static_cast<std::uint64_t>(s.first) + std::min(played - s.start, s.length);
    }

    std::uint64_t end_of(const Stretch& s) const {
        return s.first < 0 ? last_heard_ : static_cast<std::uint64_t>(s.first) + s.length;
    }

    void publish_position(bool advancing) {
        if (!request_.meters) return;
        const auto played = stream_.played_frames();
        if (!played) return;
        const std::uint64_t heard = track_frame_at(*played);
        request_.meters->publish_position(heard, track_end_, advancing,
                                          std::chrono::steady_clock::now());
        forget_heard(heard);
    }

    StreamRequest request_;
    std::vector<int> map_;
    std::shared_ptr<StopSignal> stopper_;
    int buffer_frames_;
    PulseStream stream_;
    bool started_ = false;
    std::uint64_t timeline_ = 0;   // frames handed over, silence included
    std::uint64_t track_end_ = 0;  // track frame after the last one handed over
    std::uint64_t last_heard_ = 0;
    std::deque<Stretch> stretches_;
    // Track frames from recent_first_ to track_end_, interleaved.
    std::vector<double> recent_;
    std::uint64_t recent_first_ = 0;
    // The calibration run at hand-over (null: none), the marks of its state,
    // the track frames from raw_first_ to track_end_ as written (before it),
    // and a piece as it made it.
    std::shared_ptr<CalibrationStage> stage_;
    std::optional<StageMarks> marks_;
    std::vector<double> raw_;
    std::uint64_t raw_first_ = 0;
    std::vector<double> made_;
    WakeSignal::Subscription on_hold_;
};

}  // namespace

PulseAudioOutput::PulseAudioOutput()
    : own_(std::make_unique<PulseBackend>()), connection_(own_.get()) {}

PulseAudioOutput::PulseAudioOutput(PulseBackend& connection) : connection_(&connection) {}

PulseAudioOutput::~PulseAudioOutput() = default;

std::vector<OutputInfo> PulseAudioOutput::outputs() {
    std::vector<OutputInfo> list;
    for (const PulseSink& sink : connection_->sinks()) {
        OutputInfo info{sink.description, sink_description(sink), sink.channels, {}};
        for (int p : sink.positions) info.positions.push_back(position_of(p));
        list.push_back(std::move(info));
    }
    return list;
}

int PulseAudioOutput::default_output() {
    const PulseSink fallback = connection_->default_sink();
    const std::vector<PulseSink> sinks = connection_->sinks();
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (sinks[i].index == fallback.index) return static_cast<int>(i);
    }
    throw PulseError("PulseAudio: the default sink " + sink_description(fallback) +
                     " is not in the sink list");
}

std::unique_ptr<OutputStream> PulseAudioOutput::open_stream(const StreamRequest& request) {
    const PulseSink sink = pulse_sink_at(*connection_, request.output);
    StreamRequest r = request;
    r.rate = pulse_rate(static_cast<unsigned long long>(std::max(request.rate, 0)));
    const std::vector<int> map = request.map.empty() ? identity_map(request.channels) : request.map;
    return std::make_unique<PulseFedStream>(*connection_, sink, r, map);
}

namespace {

// Makes again, with the values in force now, what the server holds of
// `track` and the sink has not taken (less the margin), from the track's
// earliest mark there, and writes it over what the server holds. False when
// stopped.
bool remake_held(const TrackSource& track, const LiveValues& live, PulseFedStream& fed,
                 std::vector<float>& values) {
    const std::optional<std::uint64_t> from = fed.rewritable_from(fed.remake_margin());
    if (!from) return !fed.stopped();
    const std::optional<std::size_t> at = live.rewind(static_cast<std::size_t>(*from));
    if (!at) return !fed.stopped();
    const std::size_t channels = track.channels();
    const std::size_t most = values.size() / channels;
    const auto end = static_cast<std::size_t>(fed.track_end());
    std::vector<double> samples((end - *at) * channels);
    for (std::size_t first = *at; first < end;) {
        const std::size_t n = std::min(most, end - first);
        track.read(first, n, values.data());
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * channels),
                  samples.begin() + static_cast<std::ptrdiff_t>((first - *at) * channels));
        first += n;
    }
    return fed.overwrite_track(*at, samples);
}

// Hands over the track's tail, read from frame `end` on, in chunks of the
// size `values` holds.
bool play_tail(const TrackSource& track, std::size_t end, OutputStream& stream,
               std::vector<float>& values, Block& chunk) {
    const std::size_t channels = track.channels();
    const std::size_t most = values.size() / channels;
    const std::size_t frames = track.tail_frames();
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(most, frames - done);
        chunk.resize(n, channels);
        track.read(end + done, n, values.data());
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * channels),
                  chunk.samples.begin());
        if (!stream.write_tail(chunk)) return false;
        done += n;
    }
    return !stream.stopped();
}

}  // namespace

bool PulseAudioOutput::play_buffer(const BufferRequest& request, StopSignal& stop) {
    if (!request.buffer) throw PulseError("PulseAudio: nothing to play");
    const TrackSource& track = *request.buffer;
    StreamRequest r;
    r.output = request.output;
    r.rate = pulse_rate(static_cast<unsigned long long>(std::max(request.rate, 0)));
    r.channels = static_cast<int>(track.channels());
    r.map = request.map;
    r.meters = request.meters;
    r.hold_while = request.hold_while;
    r.hold_changed = request.hold_changed;
    // A quarter second of server buffer, as for any whole-buffer play: smooth
    // under load, and a stop flushes it anyway.
    r.buffer_frames = static_cast<std::size_t>(std::max(1024, r.rate / 4));
    std::unique_ptr<OutputStream> stream = open_stream(r);
    auto* fed = dynamic_cast<PulseFedStream*>(stream.get());
    const StopSignal::Subscription on_stop = stop.subscribe([&stream] { stream->stop(); });
    stream->start();

    // A calibrated track: what the server holds was made with the values
    // in force then; when they change, it is made again from a mark on and
    // written over it, so the change is heard within 100 ms while the
    // server keeps its quarter second.
    const auto* live = fed ? dynamic_cast<const LiveValues*>(&track) : nullptr;
    // Handed over in chunks: small enough that a stop, a pause, a seek or a
    // calibration change is seen between them (within about 25 ms; a
    // calibrated track marks each one, so within about 12 ms), large enough
    // to keep the calls few.
    constexpr std::size_t kChunkFrames = 1024;
    const std::size_t chunk_frames = live ? kChunkFrames / 2 : kChunkFrames;
    const std::size_t channels = track.channels();
    std::vector<float> values(kChunkFrames * channels);
    Block chunk;
    for (std::size_t next = 0;;) {
        if (live && live->values_changed()) {
            if (!remake_held(track, *live, *fed, values)) return false;
        }
        if (request.seek_to) {
            const std::int64_t to = request.seek_to->exchange(-1);
            if (to >= 0) {
                next = std::min(static_cast<std::size_t>(to), track.frames_expected());
                stream->flush();
            }
        }
        // Whole once seen complete; a track still filling has at least what
        // it says is ready.
        const bool complete = track.complete();
        const std::size_t ready = track.frames_ready();
        if (next >= ready) {
            if (complete) {
                // The real end: what follows the last frame without being
                // track (the delayed outputs' lines) is heard before the end.
                if (!play_tail(track, ready, *stream, values, chunk)) return false;
                break;
            }
            // Reached the part still being read (rare: reading is far faster
            // than playing): wait for it, or for a stop.
            if (stream->stopped()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const std::size_t n = std::min(chunk_frames, ready - next);
        chunk.resize(n, channels);
        chunk.first = static_cast<std::int64_t>(next);
        if (live) live->mark();
        track.read(next, n, values.data());
        std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * channels),
                  chunk.samples.begin());
        if (!stream->write(chunk)) return false;
        next += n;
    }
    return stream->drain();
}

std::unique_ptr<AudioBackend> make_pulseaudio_backend() {
    return std::make_unique<PulseAudioOutput>();
}

}  // namespace qz
