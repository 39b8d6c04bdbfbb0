#include "output/portaudio_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "output/background_close.h"
#include "output/portaudio_backend.h"

namespace qz {
namespace {

constexpr auto kWaitPoll = std::chrono::milliseconds(2);
// Silence before the first frame: the sound server drops the first
// milliseconds a fresh ALSA stream delivers.
constexpr double kLeadIn = 0.05;  // seconds
// Silence after the last frame beyond the stream's reported output latency:
// stopping a stream does not reliably play out what the device still holds
// (ALSA's pulse plugin drops it), so the stream stops only once silence has
// pushed the last frame through.
constexpr double kPlayOutMargin = 0.1;  // seconds
constexpr unsigned long kFramesPerBuffer = 512;
// No callback for this long when the stream is closed: the device may not
// answer the close either.
constexpr auto kUnresponsive = std::chrono::milliseconds(600);

PaCallbackStream::Result play_callback(float* out, unsigned long frames, bool, double delay,
                                       void* user) {
    auto& s = *static_cast<PortAudioPlayer::Shared*>(user);
    // The device's delay counts from here.
    const auto now = std::chrono::steady_clock::now();
    s.watchdog.beat();
    const TrackSource& track = *s.buffer;
    const std::size_t ch = track.channels();
    const std::size_t sc = static_cast<std::size_t>(s.stream_channels);
    std::fill(out, out + frames * sc, 0.0f);

    std::size_t done = std::min<std::size_t>(frames, s.lead_frames);  // lead-in silence
    s.lead_frames -= done;
    // Whole once seen complete; a track still filling has at least what it
    // says is ready.
    const bool complete = track.complete();
    const std::size_t ready = track.frames_ready();
    if (s.seek_to) {
        const std::int64_t to = s.seek_to->exchange(-1, std::memory_order_acq_rel);
        if (to >= 0) {
            s.position = std::min(static_cast<std::size_t>(to), track.frames_expected());
            s.tail_played = 0;
        }
    }
    // Paused: nothing is taken, so the track resumes where it held.
    const bool held = s.hold_while && s.hold_while->load(std::memory_order_relaxed);
    const std::size_t available = ready > s.position ? ready - s.position : 0;
    const std::size_t n = held ? 0 : std::min<std::size_t>(frames - done, available);
    // The period's frames as float32, through the preallocated period buffer
    // (a callback may ask for more frames than it holds: then in turns).
    const auto put = [&](std::size_t first, std::size_t count, float* dst) {
        const std::size_t room = s.frames.size() / ch;
        for (std::size_t taken = 0; taken < count;) {
            const std::size_t k = std::min(room, count - taken);
            const float* src = s.frames.data();
            track.read(first + taken, k, s.frames.data());
            float* rows = dst + taken * sc;
            if (s.outputs.empty()) {
                std::memcpy(rows, src, k * ch * sizeof(float));
            } else {
                for (std::size_t f = 0; f < k; ++f) {
                    float* row = rows + f * sc;
                    const float* in = src + f * ch;
                    for (std::size_t c = 0; c < ch; ++c) row[s.outputs[c]] = in[c];
                }
            }
            taken += k;
        }
    };
    put(s.position, n, out + done * sc);
    const std::size_t before = s.position;
    const std::size_t silent_before = s.silent_after;
    s.position += n;
    done += n;
    // After the last frame, what follows it without being track (the
    // delayed outputs' lines): heard, but the clock takes it as silence
    // that pushes the last frames out.
    std::size_t tail = 0;
    if (!held && complete && s.position >= ready) {
        const std::size_t owed = track.tail_frames();
        tail = owed > s.tail_played ? std::min(frames - done, owed - s.tail_played) : 0;
        put(ready + s.tail_played, tail, out + done * sc);
        s.tail_played += tail;
    }
    s.silent_after = n > 0 ? frames - done : s.silent_after + frames;
    if (s.meters) {
        // Heard now: what was taken before this period, less what of it the
        // device still holds (its delay, less the silence written since).
        s.meters->publish_levels(out, frames, sc);
        const double held_frames =
            (delay >= 0.0 ? delay : s.latency) * s.rate - static_cast<double>(silent_before);
        const double heard = static_cast<double>(before) - std::max(0.0, held_frames);
        // Paused, the clock stands exactly still at the frame the track goes
        // on from, whatever the device's delay says meanwhile (the waiter's
        // to set while it drops what the device holds).
        const std::uint64_t at = held          ? s.position
                                 : heard > 0.0 ? static_cast<std::uint64_t>(heard)
                                               : 0;
        if (!s.pausing.load(std::memory_order_acquire)) {
            s.meters->publish_position(at, s.position, n > 0, now);
        }
        s.heard.store(heard > 0.0 ? static_cast<std::uint64_t>(heard) : 0,
                      std::memory_order_relaxed);
        s.handed.store(s.position, std::memory_order_relaxed);
        s.heard_stamp.store(now.time_since_epoch().count(), std::memory_order_release);
    }
    s.callback_end.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_release);
    if (held) return PaCallbackStream::Result::Continue;
    if (complete && s.position >= ready) {
        // After the last frame: silence until the device has played out what
        // it holds; then the waiter closes the stream.
        s.tail_written += frames - done - tail;
        if (s.tail_written >= s.tail_needed) {
            s.completed.store(true, std::memory_order_release);
            s.finished.store(true, std::memory_order_release);
        }
    }
    return PaCallbackStream::Result::Continue;
}

void play_finished(void* user) {
    auto& s = *static_cast<PortAudioPlayer::Shared*>(user);
    // Ended before its tail and not by the player: the device went away.
    // (When the player aborts it, the waiter has been told by then.)
    if (s.pausing.load(std::memory_order_acquire)) return;
    if (!s.completed.load(std::memory_order_acquire)) s.lost.store(true, std::memory_order_release);
    s.finished.store(true, std::memory_order_release);
}

// The map, checked against the device (its texts count outputs from 1, as
// the menus do).
std::vector<int> outputs_of(const std::vector<int>& map, std::size_t channels,
                            const PaDeviceSummary& device) {
    if (map.size() != channels) {
        throw std::invalid_argument("The output channel map has " + std::to_string(map.size()) +
                                    " entries for " + std::to_string(channels) + " channels");
    }
    std::vector<int> outputs;
    outputs.reserve(map.size());
    for (int entry : map) {
        if (entry < 0 || entry >= device.max_output_channels) {
            throw std::invalid_argument("Output channel " + std::to_string(entry + 1) +
                                        " of the channel map is not an output of '" + device.name +
                                        "', which has " +
                                        std::to_string(device.max_output_channels) + " outputs");
        }
        if (std::find(outputs.begin(), outputs.end(), entry) != outputs.end()) {
            throw std::invalid_argument("Output channel " + std::to_string(entry + 1) +
                                        " appears twice in the channel map");
        }
        outputs.push_back(entry);
    }
    return outputs;
}

// Frames of the buffer heard at `at`: the device's word at its last period,
// carried on at the rate (back, when that period came after `at`).
std::uint64_t heard_at(const PortAudioPlayer::Shared& s, std::chrono::steady_clock::time_point at) {
    const std::chrono::steady_clock::duration stamp(s.heard_stamp.load(std::memory_order_acquire));
    const double since = std::chrono::duration<double>(at.time_since_epoch() - stamp).count();
    const double heard =
        static_cast<double>(s.heard.load(std::memory_order_relaxed)) + since * s.rate;
    return heard > 0.0 ? static_cast<std::uint64_t>(heard) : 0;
}

// A device that stops calling back gives no error: the wait would last for
// ever.
void watch(PortAudioPlayer::Shared* watched) {
    watched->watchdog.start([watched] {
        watched->silent.store(true, std::memory_order_release);
        watched->lost.store(true, std::memory_order_release);
        watched->finished.store(true, std::memory_order_release);
    });
}

}  // namespace

PortAudioPlayer::~PortAudioPlayer() {
    std::lock_guard lock(mutex_);
    try {
        close_locked();
    } catch (...) {
        // Nothing is left to tell at destruction; the stream is closed.
    }
}

PortAudioPlayer& PortAudioPlayer::shared() {
    // Never destroyed: a playback may still run when the process ends, and
    // PortAudio is gone by the time static objects would be destroyed.
    static PortAudioPlayer* const player = new PortAudioPlayer();
    return *player;
}

void PortAudioPlayer::play(const Request& request) {
    if (!request.buffer) throw std::invalid_argument("Nothing to play");
    const TrackSource& buffer = *request.buffer;
    if (buffer.channels() == 0) throw std::invalid_argument("A buffer without channels");

    auto shared = std::make_shared<Shared>();
    shared->buffer = request.buffer;
    shared->frames.resize(kFramesPerBuffer * buffer.channels());
    shared->stream_channels = static_cast<int>(buffer.channels());
    shared->meters = request.meters;
    shared->hold_while = request.hold_while;
    shared->seek_to = request.seek_to;
    shared->rate = request.sample_rate;
    if (!request.map.empty()) {
        shared->outputs =
            outputs_of(request.map, buffer.channels(), portaudio_device(request.device));
        shared->stream_channels =
            *std::max_element(shared->outputs.begin(), shared->outputs.end()) + 1;
    }

    std::lock_guard lock(mutex_);
    close_locked();  // a new playback replaces the one before it
    generation_.fetch_add(1);
    PaCallbackStream::Params params;
    params.device = request.device;
    params.sample_rate = request.sample_rate;
    params.channels = shared->stream_channels;
    params.frames_per_buffer = kFramesPerBuffer;
    auto stream =
        std::make_unique<PaCallbackStream>(params, play_callback, play_finished, shared.get());
    shared->lead_frames = static_cast<std::size_t>(std::ceil(kLeadIn * request.sample_rate));
    shared->latency = stream->output_latency();
    shared->tail_needed = static_cast<std::size_t>(
        std::ceil((stream->output_latency() + kPlayOutMargin) * request.sample_rate));
    stream->start();
    watch(shared.get());
    stream_ = std::move(stream);
    shared_ = std::move(shared);
}

bool PortAudioPlayer::wait() {
    std::shared_ptr<Shared> shared;
    unsigned generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!shared_) return false;
        shared = shared_;
        generation = generation_.load();
    }
    while (!shared->finished.load(std::memory_order_acquire)) {
        if (generation_.load() != generation) return false;  // stopped or replaced
        if (shared->hold_while && shared->hold_while->load() && !hold(shared, generation)) {
            return false;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
    std::lock_guard lock(mutex_);
    if (generation_.load() != generation) return false;
    const bool lost = shared->lost.load(std::memory_order_acquire);
    const bool silent = shared->silent.load(std::memory_order_acquire);
    close_locked();
    if (silent) {
        throw std::runtime_error(kDeviceSilentText);
    }
    if (lost) {
        throw std::runtime_error(kDeviceGoneText);
    }
    return true;
}

bool PortAudioPlayer::hold(const std::shared_ptr<Shared>& shared, unsigned generation) {
    Shared& s = *shared;
    const auto held = [&s] { return s.hold_while->load(); };
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        if (generation_.load() != generation || !stream_) return false;
        if (s.finished.load(std::memory_order_acquire)) return true;
        // Without the device's word on where it is, the callback's own hold
        // (silence once the device has played out) is all there is. Nor is
        // there anything to drop when the device holds nothing of the track
        // (a pause before its first frame, or after its last).
        dropped =
            kPortAudioDropsOnPause && s.heard_stamp.load(std::memory_order_acquire) != 0 &&
            s.heard.load(std::memory_order_relaxed) < s.handed.load(std::memory_order_relaxed);
    }
    if (dropped) {
        std::lock_guard lock(mutex_);
        if (generation_.load() != generation || !stream_) return false;
        // The drop takes hold somewhere between this moment and the return
        // of abort(), which on a busy machine comes up to a second later
        // (the callback thread and the sound server must both run first).
        // What played up to now has surely been heard: the track goes on from
        // the first frame not heard now, and the clock stands there from now.
        const auto asked = std::chrono::steady_clock::now();
        s.pausing.store(true, std::memory_order_release);
        if (s.meters) {
            const std::uint64_t at =
                std::min(heard_at(s, asked), s.handed.load(std::memory_order_relaxed));
            s.meters->publish_position(at, at, false, asked);
        }
        s.watchdog.stop();
        stream_->abort();
        // The callback has ended: its own fields are the waiter's until the
        // stream starts again. The drop came after its last period too (a
        // burst of periods may have been under way when it was asked for).
        const auto dropped_at = std::max(
            asked, std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
                       s.callback_end.load(std::memory_order_acquire))));
        const std::uint64_t next = std::min<std::uint64_t>(s.position, heard_at(s, dropped_at));
        s.position = static_cast<std::size_t>(next);
        s.lead_frames = static_cast<std::size_t>(std::ceil(kLeadIn * s.rate));
        s.silent_after = 0;
        s.tail_written = 0;
        if (s.position < s.handed.load(std::memory_order_relaxed)) s.tail_played = 0;
        s.finished.store(false, std::memory_order_release);
        s.pausing.store(false, std::memory_order_release);
        if (s.meters) s.meters->publish_position(next, next, false, dropped_at);
    }
    while (held()) {
        if (generation_.load() != generation) return false;
        std::this_thread::sleep_for(kWaitPoll);
    }
    if (!dropped) return generation_.load() == generation;
    std::lock_guard lock(mutex_);
    if (generation_.load() != generation || !stream_) return false;
    stream_->start();
    watch(&s);
    return true;
}

void PortAudioPlayer::stop() {
    std::lock_guard lock(mutex_);
    generation_.fetch_add(1);
    close_locked();
}

bool PortAudioPlayer::playing() const {
    std::lock_guard lock(mutex_);
    return shared_ && !shared_->finished.load(std::memory_order_acquire);
}

void PortAudioPlayer::close_locked() {
    if (stream_) {
        // Whatever abort() says, the stream is closed and forgotten (by the
        // unique_ptr) before the error goes on to the caller.
        // `shared` outlives `stream`: the callback reads it until the close.
        std::shared_ptr<Shared> shared = std::move(shared_);
        std::unique_ptr<PaCallbackStream> stream = std::move(stream_);
        shared->watchdog.stop();
        if (shared->lost.load(std::memory_order_acquire) ||
            shared->watchdog.since_beat() > kUnresponsive) {
            // A device that stopped calling back may never let the close
            // return: it closes on a thread of its own (the callback reads
            // `shared` until then), and the lock is not held for it.
            auto left = std::make_shared<
                std::pair<std::unique_ptr<PaCallbackStream>, std::shared_ptr<Shared>>>(
                std::move(stream), shared);
            close_in_background([left] { left->first.reset(); });
            return;
        }
        stream->abort();
    }
    shared_.reset();
}

}  // namespace qz
