#include "output/portaudio_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "output/background_close.h"

namespace qz {

namespace {

// Copies one Block into a period, routed through the map when there is one.
void copy_block(const StreamShared& s, const Block& b, float* out, std::size_t frames,
                std::size_t width) {
    const std::size_t rows = std::min(frames, b.frames);
    const std::size_t cols = std::min(s.channels, b.channels);
    const double* src = b.samples.data();
    if (s.outputs.empty() && b.channels == width && cols == width) {
        for (std::size_t i = 0; i < rows * width; ++i) out[i] = static_cast<float>(src[i]);
        return;
    }
    // Routed, or a Block of another shape: copy what overlaps.
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t to = s.outputs.empty() ? c : static_cast<std::size_t>(s.outputs[c]);
            out[r * width + to] = static_cast<float>(src[r * b.channels + c]);
        }
    }
}

// Track frames heard now, when this period's first frame is `delay` away:
// the end of what had been taken before it, less what of that the device
// still holds (the delay, less the silence written after it).
std::uint64_t heard_now(const StreamShared& s, std::uint64_t end_before,
                        std::uint64_t silent_before) {
    const double delay = s.output_delay >= 0.0 ? s.output_delay : s.latency;
    const double held = delay * s.rate - static_cast<double>(silent_before);
    const double heard = static_cast<double>(end_before) - std::max(0.0, held);
    return heard > 0.0 ? static_cast<std::uint64_t>(heard) : 0;
}

// Keeps `rows` device rows of track frames from `first` in the ring.
void remember(StreamShared& s, const float* rows_in, std::uint64_t first, std::size_t rows,
              std::size_t width) {
    if (s.history_frames == 0) return;
    for (std::size_t done = 0; done < rows;) {
        const std::size_t at = static_cast<std::size_t>((first + done) % s.history_frames);
        const std::size_t n = std::min(rows - done, s.history_frames - at);
        std::copy(rows_in + done * width, rows_in + (done + n) * width,
                  s.history.begin() + static_cast<std::ptrdiff_t>(at * width));
        done += n;
    }
}

// Copies `rows` rows of track frames from `first` out of the ring.
void recall(const StreamShared& s, float* out, std::uint64_t first, std::size_t rows,
            std::size_t width) {
    for (std::size_t done = 0; done < rows;) {
        const std::size_t at = static_cast<std::size_t>((first + done) % s.history_frames);
        const std::size_t n = std::min(rows - done, s.history_frames - at);
        const auto from = s.history.begin() + static_cast<std::ptrdiff_t>(at * width);
        std::copy(from, from + static_cast<std::ptrdiff_t>(n * width), out + done * width);
        done += n;
    }
}

void note_due(StreamShared& s, std::size_t rows, std::chrono::steady_clock::time_point now) {
    const double delay = s.output_delay >= 0.0 ? s.output_delay : s.latency;
    const auto due =
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(delay + static_cast<double>(rows) / s.rate));
    s.last_frame_due_ns.store(due.time_since_epoch().count(), std::memory_order_relaxed);
}

// Runs the calibration on a Block the callback has taken: track frames and
// the tail after them, not silence. A jump in the track (a seek) starts the
// delayed outputs afresh rather than play on with what came before it.
void calibrate(StreamShared& s, Block& b) {
    if (b.first >= 0) {
        const auto first = static_cast<std::uint64_t>(b.first);
        // Not yet moved on by this Block: the frame after the last one taken.
        if (first != s.track_end && !s.stage->bypassed()) s.stage->forget_history();
    } else if (b.first != Block::kTail) {
        return;
    }
    s.stage->process(b.samples.data(), b.frames);
}

}  // namespace

PaCallbackStream::Result doqolmstream00(float* out, unsigned long frames, bool output_underflow,
                                        void* user) {
    auto& s = *static_cast<StreamShared*>(user);
    // The device's delay counts from here.
    const auto now = std::chrono::steady_clock::now();
    s.watchdog.beat();
    const std::size_t width = s.device_channels == 0 ? s.channels : s.device_channels;
    const std::size_t total = static_cast<std::size_t>(frames) * width;
    if (output_underflow) s.underflows.fetch_add(1, std::memory_order_relaxed);

    const std::uint64_t end_before = s.track_end;
    const std::uint64_t silent_before = s.silent_after;
    bool took = false;
    bool holding = false;
    std::fill(out, out + total, 0.0f);
    if (s.lead_periods > 0) {
        --s.lead_periods;
    } else if (s.pauser->load(std::memory_order_relaxed)) {
        // Paused: nothing is taken, so the track resumes where it held.
        holding = true;
    } else if (s.track_end < s.replay_to) {
        // Resumed after a pause: first what the device held and dropped,
        // from the ring. Whole periods end where the next Block begins, so
        // a part period goes first, after silence that is lead-in.
        const std::uint64_t left = s.replay_to - s.track_end;
        const std::size_t rows =
            left % frames == 0 ? static_cast<std::size_t>(frames) : left % frames;
        recall(s, out + (frames - rows) * width, s.track_end, rows, width);
        s.track_end += rows;
        took = true;
        note_due(s, rows, now);
    } else {
        // Read the end flag before taking: once it is seen set, every Block
        // the writer queued is visible, so an empty queue then really is the
        // end.
        const bool reader_done = s.reader_done.load(std::memory_order_acquire);
        if (s.q.try_pop(s.current)) {
            took = true;
            s.refilling.store(false, std::memory_order_relaxed);
            if (s.stage) calibrate(s, s.current);
            const Block& b = s.current;
            copy_block(s, b, out, frames, width);
            // A silent Block (no track frame) leaves the clock where it is.
            took = b.first >= 0;
            if (took) {
                const std::size_t rows = std::min<std::size_t>(frames, b.frames);
                const auto first = static_cast<std::uint64_t>(b.first);
                if (first != s.track_end) s.history_from = first;  // a seek
                remember(s, out, first, rows, width);
                s.track_end = first + rows;
                note_due(s, rows, now);
            }
        } else if (reader_done) {
            // The end: keep writing silence while the writer lets the device
            // play out what it holds (counted here), then it stops the stream.
            s.ended.store(true, std::memory_order_release);
            s.tail_periods.fetch_add(1, std::memory_order_release);
        } else if (!s.refilling.load(std::memory_order_relaxed)) {
            s.starved.fetch_add(1, std::memory_order_relaxed);
        }
    }
    s.silent_after = took ? 0 : s.silent_after + frames;
    const std::uint64_t heard = heard_now(s, end_before, silent_before);
    s.heard.store(heard, std::memory_order_relaxed);
    s.handed.store(std::max(s.track_end, s.replay_to), std::memory_order_relaxed);
    s.heard_stamp.store(now.time_since_epoch().count(), std::memory_order_release);
    if (s.meters && !s.quiet.load(std::memory_order_relaxed)) {
        s.meters->publish_levels(out, frames, width);
        if (holding) {
            // Paused, the clock stands exactly still at the frame the track
            // goes on from: every frame taken before the pause is heard, and
            // no estimate of the device's delay moves it meanwhile. When the
            // writer drops what the device holds, that frame is its to say.
            if (!s.dropping.load(std::memory_order_acquire)) {
                s.meters->publish_position(s.track_end, s.track_end, false, now);
            }
        } else {
            s.meters->publish_position(heard, s.track_end, took, now);
        }
    }
    s.callback_end.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_release);
    return PaCallbackStream::Result::Continue;
}

void doqolmstream00_finished(void* user) {
    auto& s = *static_cast<StreamShared*>(user);
    if (!s.closing.load(std::memory_order_acquire)) {
        s.lost.store(true, std::memory_order_release);
        s.q.clear();
    }
    s.finished.store(true, std::memory_order_release);
}

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Silence played after the last frame beyond the reported output latency.
constexpr double kPlayOutMargin = 0.1;
// Silence played before the first frame: the sound server drops the first few
// milliseconds that a fresh ALSA stream delivers (measured: about 8 ms at a
// 0.25 s buffer), so the track starts after a short lead-in.
constexpr double kLeadIn = 0.05;
constexpr std::size_t kOwnQueueCapacity = 48;
constexpr std::size_t kOwnQueueCells = 512;
// The least time the Blocks left at the queue's low-water mark last beyond
// one device period: the reader, woken there, must be scheduled within it.
// Half a period when that is longer.
constexpr double kWakeMargin = 0.05;
// What the reader, woken at the low-water mark, reads ahead in one go at the
// least: the fewer times a second it wakes, the less the playback costs.
constexpr double kRefillSeconds = 0.2;
// The longest the end waits for the device's word that the last frame sounded.
constexpr auto kLongestPlayOut = std::chrono::seconds(3);
// No callback for this long (two of the longest periods) when the stream is
// closed: the device may not answer the close either.
constexpr auto kUnresponsive = std::chrono::milliseconds(600);

PaCallbackStream::Result period(float* out, unsigned long frames, bool underflow, double delay,
                                void* user) {
    static_cast<StreamShared*>(user)->output_delay = delay;
    return doqolmstream00(out, frames, underflow, user);
}

// The device buffer: generous, since a sound server that finds it empty drops
// the samples that arrive late, and the larger it is the fewer times a second
// the audio threads wake. But never longer than the queue: a callback thread
// that runs late refills the whole buffer in one burst, Block after Block,
// and the queue must hold that burst even when the writer cannot run.
double device_buffer_seconds(std::size_t queued_frames, double rate) {
    constexpr double kLeast = 0.25, kMost = 0.5;
    return std::clamp(static_cast<double>(queued_frames) / rate, kLeast, kMost);
}

// Periods of that buffer: each period the callback thread wakes and takes a
// period's worth of Blocks in a row, which must stay within half the queue
// so that the writer keeps ahead. Fewer, longer periods wake the audio
// threads less often (two periods at the default block size); never more
// than PortAudio's own four, which small Blocks have always used.
int device_periods(double buffer_seconds, std::size_t queued_frames, double rate) {
    const double needed =
        std::ceil(2.0 * buffer_seconds * rate / static_cast<double>(queued_frames));
    return static_cast<int>(std::clamp(needed, 2.0, 4.0));
}

// Sets the queue's limit and low-water mark for a device period. The callback
// takes a period's Blocks in one burst, so when the reader is woken at the
// mark, the Blocks left must cover a whole period plus the margin; the limit
// keeps a quarter above the mark, and at least kRefillSeconds, for the reader
// to refill in one go. Small
// Blocks (a 64-frame Block against a period of tens of milliseconds) need
// far more than the usual 48, which larger Blocks keep as before.
void fit_queue_to_period(BlockQueue& q, double period_seconds, std::size_t block_frames,
                         double rate) {
    const double block_seconds = static_cast<double>(block_frames) / rate;
    const double margin = std::max(kWakeMargin, period_seconds / 2.0);
    const auto base = q.default_limit();
    const auto low_water =
        std::max(base * 3 / 4,
                 static_cast<std::size_t>(std::ceil((period_seconds + margin) / block_seconds)));
    const auto refill = std::max(
        (low_water + 2) / 3, static_cast<std::size_t>(std::ceil(kRefillSeconds / block_seconds)));
    const auto limit = std::max(base, low_water + refill);
    q.set_limit(limit, limit > q.capacity() ? 0 : low_water);
}

}  // namespace

PortAudioStream::PortAudioStream(const StreamRequest& request, int device) : request_(request) {
    if (request.channels <= 0) throw std::invalid_argument("A stream without channels");
    if (request.block_frames == 0) throw std::invalid_argument("A stream without frames");
    if (request.queue) {
        queue_ = request.queue;
    } else {
        own_queue_ = std::make_unique<BlockQueue>(kOwnQueueCells, kOwnQueueCapacity);
        queue_ = own_queue_.get();
    }
    const auto channels = static_cast<std::size_t>(request.channels);
    shared_ = std::make_unique<StreamShared>(
        *queue_, request.hold_while ? *request.hold_while : never_, request.block_frames, channels);
    int width = request.channels;
    if (!request.map.empty()) {
        if (request.map.size() != channels) {
            throw std::invalid_argument("The output channel map has " +
                                        std::to_string(request.map.size()) + " entries for " +
                                        std::to_string(channels) + " channels");
        }
        const PaDeviceSummary info = portaudio_device(device);
        for (int entry : request.map) {
            if (entry < 0 || entry >= info.max_output_channels) {
                throw std::invalid_argument("Output channel " + std::to_string(entry + 1) +
                                            " of the channel map is not an output of '" +
                                            info.name + "'");
            }
        }
        shared_->outputs = request.map;
        width = *std::max_element(request.map.begin(), request.map.end()) + 1;
        shared_->device_channels = static_cast<std::size_t>(width);
    }
    shared_->meters = request.meters;
    shared_->rate = request.rate;

    const std::size_t queued = queue_->default_limit() * request.block_frames;
    PaCallbackStream::Params params;
    params.device = device;
    params.sample_rate = request.rate;
    params.channels = width;
    params.frames_per_buffer = request.block_frames;
    params.latency = request.buffer_frames > 0
                         ? static_cast<double>(request.buffer_frames) / request.rate
                         : device_buffer_seconds(queued, params.sample_rate);
    params.periods = device_periods(params.latency, queued, params.sample_rate);
    period_ = params.latency / params.periods;
    fit_queue_to_period(*queue_, period_, request.block_frames, request.rate);
    stream_ =
        std::make_unique<PaCallbackStream>(params, period, doqolmstream00_finished, shared_.get());
    // The ring outlasts what the device can hold, with room to spare.
    shared_->history_frames = static_cast<std::size_t>(
        std::ceil(std::max(1.0, 2.0 * stream_->output_latency()) * request.rate));
    shared_->history.assign(shared_->history_frames * static_cast<std::size_t>(width), 0.0f);
    if (request.hold_changed) {
        on_hold_ = request.hold_changed->subscribe([q = queue_] { q->wake_producer(); });
    }
}

PortAudioStream::~PortAudioStream() {
    // The callback reads `shared_` until the stream is closed.
    shared_->closing.store(true, std::memory_order_release);
    shared_->watchdog.stop();
    // A device that has stopped calling back (lost, or about to be found
    // so) may never let the close return: it goes on a thread of its own,
    // with everything the callback may still touch.
    // A stream that the end of the track halted has no callbacks by design.
    const bool unresponsive =
        started_ && !halted_ && shared_->watchdog.since_beat() > kUnresponsive;
    if (shared_->lost.load(std::memory_order_acquire) || unresponsive) {
        struct Leftovers {
            std::unique_ptr<PaCallbackStream> stream;
            std::unique_ptr<StreamShared> shared;
            std::unique_ptr<BlockQueue> queue;
        };
        auto left = std::make_shared<Leftovers>(
            Leftovers{std::move(stream_), std::move(shared_), std::move(own_queue_)});
        close_in_background([left] { left->stream.reset(); });
        return;
    }
    stream_.reset();
}

void PortAudioStream::check_device() const {
    if (!shared_->lost.load(std::memory_order_acquire)) return;
    if (shared_->silent.load(std::memory_order_acquire)) {
        throw std::runtime_error(kDeviceSilentText);
    }
    throw std::runtime_error(kDeviceGoneText);
}

std::size_t PortAudioStream::prefill_blocks() const { return queue_->limit(); }

bool PortAudioStream::run_at_hand_over(const std::shared_ptr<CalibrationStage>& stage) {
    // Before the stream starts: the callback finds it there from its first
    // period on.
    if (started_) return false;
    shared_->stage = stage;
    return true;
}

double PortAudioStream::period_seconds() const { return period_; }

void PortAudioStream::report_underflows() {
    const std::uint32_t events = shared_->underflows.load(std::memory_order_relaxed) +
                                 shared_->starved.load(std::memory_order_relaxed);
    for (; reported_ != events; ++reported_) {
        if (request_.on_underflow) request_.on_underflow();
    }
}

bool PortAudioStream::write(Block& block) {
    if (stopped_.load()) return false;
    if (!started_) {
        if (!queue_->try_push(block)) throw std::runtime_error("The block queue is full");
        return !stopped_.load();
    }
    report_underflows();
    check_device();
    // Waits while full; stop() empties the queue to make room, and a pause
    // wakes it.
    while (!queue_->push_unless(block, *shared_->pauser)) {
        hold_here();
        if (stopped_.load()) return false;
        check_device();
    }
    if (!stopped_.load()) check_device();
    return !stopped_.load();
}

void PortAudioStream::flush() {
    // Blocks still queued are dropped; the device plays out what it holds.
    shared_->refilling.store(true, std::memory_order_relaxed);
    queue_->clear();
}

bool PortAudioStream::write_silence(std::size_t frames) {
    // The callback takes whole Blocks: silence goes out as silent Blocks.
    const std::size_t n = request_.block_frames;
    for (std::size_t done = 0; done < frames; done += n) {
        Block silence(n, static_cast<std::size_t>(request_.channels));
        if (!write(silence)) return false;
    }
    return !stopped_.load();
}

void PortAudioStream::start() {
    if (started_) return;
    run_stream();
    started_ = true;
}

void PortAudioStream::wait_while_held() const {
    while (shared_->pauser->load() && !stopped_.load()) std::this_thread::sleep_for(kPollInterval);
}

// Track frames heard at `at`: the device's word at its last period, carried
// on at the rate (back, when that period came after `at`).
std::uint64_t PortAudioStream::heard_at(std::chrono::steady_clock::time_point at) const {
    const StreamShared& s = *shared_;
    const std::chrono::steady_clock::duration stamp(s.heard_stamp.load(std::memory_order_acquire));
    const double since = std::chrono::duration<double>(at.time_since_epoch() - stamp).count();
    const double heard =
        static_cast<double>(s.heard.load(std::memory_order_relaxed)) + since * s.rate;
    return heard > 0.0 ? static_cast<std::uint64_t>(heard) : 0;
}

void PortAudioStream::hold_here() {
    if (!kPortAudioDropsOnPause) return wait_while_held();
    StreamShared& s = *shared_;
    const auto stamp = s.heard_stamp.load(std::memory_order_acquire);
    // Not running yet, or no word from the device on where it is: the
    // callback's own hold (silence once the device has played out) is all
    // there is.
    if (!started_ || halted_ || stopped_.load() || stamp == 0 || s.history_frames == 0) {
        return wait_while_held();
    }
    // Nothing of the track in the device (a pause before the first frame, or
    // after the last): it is silent already.
    if (s.heard.load(std::memory_order_relaxed) >= s.handed.load(std::memory_order_relaxed)) {
        return wait_while_held();
    }
    // The drop takes hold somewhere between this moment and the return of
    // abort(), which on a busy machine comes up to a second later (the
    // callback thread and the sound server must both run first). What played
    // up to now has surely been heard: the track goes on from the first frame
    // not heard now, and the clock stands there from now on.
    const auto asked = std::chrono::steady_clock::now();
    s.dropping.store(true, std::memory_order_release);
    if (s.meters) {
        const std::uint64_t at =
            std::min(heard_at(asked), s.handed.load(std::memory_order_relaxed));
        s.meters->publish_position(at, at, false, asked);
    }
    s.closing.store(true, std::memory_order_release);
    s.watchdog.stop();
    stream_->abort();
    // The callback has ended: its own fields are the writer's until the
    // stream starts again. The drop came after its last period too (a burst
    // of periods may have been under way when it was asked for).
    const auto dropped =
        std::max(asked, std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
                            s.callback_end.load(std::memory_order_acquire))));
    const std::uint64_t taken = std::max(s.track_end, s.replay_to);
    std::uint64_t next = std::min(s.track_end, heard_at(dropped));
    // Only what the ring still holds can be played again.
    if (next < s.history_from || taken - next > s.history_frames) next = s.track_end;
    s.replay_to = taken;
    s.track_end = next;
    s.silent_after = 0;
    s.output_delay = -1.0;
    s.tail_periods.store(0, std::memory_order_release);
    s.ended.store(false, std::memory_order_release);
    s.finished.store(false, std::memory_order_release);
    s.closing.store(false, std::memory_order_release);
    if (s.meters) s.meters->publish_position(next, next, false, dropped);
    wait_while_held();
    if (stopped_.load()) {
        halted_ = true;  // no callbacks, by design
        return;
    }
    s.dropping.store(false, std::memory_order_relaxed);
    run_stream();
}

void PortAudioStream::run_stream() {
    // When the device buffer is longer than the queue (small Blocks), its
    // first fill (measured: about 60 ms more than the reported latency) would
    // empty the queue at once: that part is lead-in too.
    const double rate = request_.rate;
    const double latency = stream_->output_latency();
    const double queued = static_cast<double>(queue_->limit() * request_.block_frames) / rate;
    const double lead = std::max(kLeadIn, latency + kPlayOutMargin - queued);
    shared_->lead_periods = static_cast<std::uint32_t>(
        std::ceil(lead * rate / static_cast<double>(request_.block_frames)));
    shared_->latency = latency;
    stream_->start();
    // A device that stops calling back gives no error of its own: the writer
    // would wait for room in the queue for ever. Emptying the queue wakes it,
    // and it finds the device lost.
    StreamShared* shared = shared_.get();
    shared->watchdog.start([shared] {
        if (shared->closing.load(std::memory_order_acquire)) return;
        shared->silent.store(true, std::memory_order_release);
        shared->lost.store(true, std::memory_order_release);
        shared->q.clear();
    });
}

void PortAudioStream::finish_writing() {
    if (stopped_.load()) return;
    start();
    shared_->reader_done.store(true, std::memory_order_release);
}

bool PortAudioStream::wait_until_heard() { return play_out(0.0); }

void PortAudioStream::leave_meters() { shared_->quiet.store(true, std::memory_order_relaxed); }

bool PortAudioStream::drain() {
    if (stopped_.load()) return false;
    finish_writing();
    if (!play_out(kPlayOutMargin)) return false;
    report_underflows();
    if (stopped_.load()) return false;
    check_device();
    shared_->closing.store(true, std::memory_order_release);
    shared_->watchdog.stop();
    stream_->stop();
    halted_ = true;
    return true;
}

bool PortAudioStream::play_out(double margin) {
    if (stopped_.load()) return false;
    // Play out: the callback takes what is queued, then writes silence. The
    // stream is stopped only once that silence has filled the device's whole
    // latency, so the last real frame has been heard: stopping a stream does
    // not reliably play out what the device still holds (ALSA's pulse plugin
    // drops it).
    const auto tail_needed =
        static_cast<std::uint32_t>(std::ceil((stream_->output_latency() + margin) * request_.rate /
                                             static_cast<double>(request_.block_frames)));
    while (shared_->tail_periods.load(std::memory_order_acquire) < tail_needed &&
           !shared_->finished.load(std::memory_order_acquire) &&
           !shared_->lost.load(std::memory_order_acquire)) {
        report_underflows();
        if (stopped_.load()) return false;
        if (shared_->pauser->load()) {
            hold_here();
            continue;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // Silence written is not silence heard: on a loaded machine the callback
    // runs in bursts and the sound server holds more than the stream's own
    // buffer. So the stream also stays open until the device's own delay
    // says the last frame has sounded (bounded, should the device stop
    // keeping time).
    const auto due = [this, margin] {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
                   shared_->last_frame_due_ns.load(std::memory_order_relaxed))) +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(margin));
    };
    auto give_up = std::chrono::steady_clock::now() + kLongestPlayOut;
    while (std::chrono::steady_clock::now() < std::min(due(), give_up) &&
           !shared_->finished.load(std::memory_order_acquire) &&
           !shared_->lost.load(std::memory_order_acquire)) {
        report_underflows();
        if (stopped_.load()) return false;
        if (shared_->pauser->load()) {
            hold_here();
            give_up = std::chrono::steady_clock::now() + kLongestPlayOut;
            continue;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return !stopped_.load();
}

void PortAudioStream::stop() {
    // Any thread: the writer, woken by the emptied queue or its next poll,
    // sees the flag within a period and closes the stream on its own thread.
    stopped_.store(true);
    queue_->clear();
}

}  // namespace qz
