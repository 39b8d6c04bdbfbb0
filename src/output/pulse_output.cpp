#include "output/pulse_output.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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
          stream_(backend, sink, request.rate,
                  request.buffer_frames > 0 ? static_cast<int>(request.buffer_frames)
                                            : std::max(1024, request.rate / 4),
                  map, stopper_) {}

    std::size_t prefill_blocks() const override { return 0; }

    void start() override {
        if (started_) return;
        started_ = true;
        write_silence(pulse_lead_in_frames(request_.rate));
    }

    bool write(Block& block) override {
        start();
        // While paused the stream is kept going with silence, a poll's worth
        // at a time: a stream left to run dry makes the server rewind when
        // data comes again, and frames of the resumed track were measured
        // lost to that.
        while (request_.hold_while && request_.hold_while->load() && !stopped()) {
            write_silence(static_cast<std::size_t>(request_.rate) *
                          static_cast<std::size_t>(kHoldPoll.count()) / 1000);
        }
        const std::uint64_t first =
            block.first >= 0 ? static_cast<std::uint64_t>(block.first) : track_end_;
        stretches_.push_back({timeline_, block.frames, static_cast<std::int64_t>(first)});
        timeline_ += block.frames;
        track_end_ = first + block.frames;
        const bool taken = stream_.write(block);
        publish_levels(block);
        publish_position(true);
        return taken;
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

  private:
    static constexpr std::chrono::milliseconds kHoldPoll{250};

    struct Stretch {
        std::uint64_t start;   // on the stream's timeline
        std::uint64_t length;  // frames
        std::int64_t first;    // track frame at its start; -1: silence
    };

    void publish_levels(const Block& block) {
        if (!request_.meters || map_.size() < block.channels) return;
        // Each stream channel lands on its mapped output.
        request_.meters->publish_levels(block.samples.data(), block.frames, block.channels,
                                        map_.data());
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
    }

    StreamRequest request_;
    std::vector<int> map_;
    std::shared_ptr<StopSignal> stopper_;
    PulseStream stream_;
    bool started_ = false;
    std::uint64_t timeline_ = 0;   // frames handed over, silence included
    std::uint64_t track_end_ = 0;  // track frame after the last one handed over
    std::uint64_t last_heard_ = 0;
    std::deque<Stretch> stretches_;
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
    // A quarter second of server buffer, as for any whole-buffer play: smooth
    // under load, and a stop flushes it anyway.
    r.buffer_frames = static_cast<std::size_t>(std::max(1024, r.rate / 4));
    std::unique_ptr<OutputStream> stream = open_stream(r);
    const StopSignal::Subscription on_stop = stop.subscribe([&stream] { stream->stop(); });
    stream->start();

    // Handed over in chunks: small enough that a stop, a pause or a seek is
    // seen between them, large enough to keep the calls few.
    constexpr std::size_t kChunkFrames = 4096;
    const std::size_t channels = track.channels();
    std::vector<float> values(kChunkFrames * channels);
    Block chunk;
    for (std::size_t next = 0;;) {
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
            if (complete) break;
            // Reached the part still being read (rare: reading is far faster
            // than playing): wait for it, or for a stop.
            if (stream->stopped()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const std::size_t n = std::min(kChunkFrames, ready - next);
        chunk.resize(n, channels);
        chunk.first = static_cast<std::int64_t>(next);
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
