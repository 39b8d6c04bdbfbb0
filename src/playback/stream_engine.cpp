#include "playback/stream_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "output/portaudio_backend.h"
#include "playback/frame_reader.h"
#include "playback/sample_decoding.h"

namespace qz {

PaCallbackStream::Result doqolmstream00(float* out, unsigned long frames, bool output_underflow,
                                        void* user) {
    auto& s = *static_cast<StreamShared*>(user);
    const std::size_t channels = s.channels;
    const std::size_t total = static_cast<std::size_t>(frames) * channels;
    if (output_underflow) s.underflows.fetch_add(1, std::memory_order_relaxed);

    if (s.lead_periods > 0) {
        --s.lead_periods;
        std::fill(out, out + total, 0.0f);
        return PaCallbackStream::Result::Continue;
    }
    // Read the end flag before taking: once it is seen set, every Block the
    // engine queued is visible, so an empty queue then really is the end.
    const bool reader_done = s.reader_done.load(std::memory_order_acquire);
    if (!s.q.try_pop(s.current)) {
        std::fill(out, out + total, 0.0f);
        if (reader_done) {
            // The end: keep writing silence while the engine lets the device
            // play out what it holds (counted here), then it stops the stream.
            s.ended.store(true, std::memory_order_release);
            s.tail_periods.fetch_add(1, std::memory_order_release);
            return PaCallbackStream::Result::Continue;
        }
        s.starved.fetch_add(1, std::memory_order_relaxed);
        return PaCallbackStream::Result::Continue;
    }
    if (s.pauser.load(std::memory_order_relaxed)) {
        std::fill(out, out + total, 0.0f);  // the Block is dropped: the track advances
        return PaCallbackStream::Result::Continue;
    }
    const Block& b = s.current;
    if (b.channels == channels && b.frames >= frames) {
        const double* src = b.samples.data();
        for (std::size_t i = 0; i < total; ++i) out[i] = static_cast<float>(src[i]);
    } else {
        // A Block of another shape: copy what overlaps, silence the rest.
        const std::size_t rows = std::min<std::size_t>(frames, b.frames);
        const std::size_t cols = std::min(channels, b.channels);
        std::fill(out, out + total, 0.0f);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                out[r * channels + c] = static_cast<float>(b.samples[r * b.channels + c]);
            }
        }
    }
    return PaCallbackStream::Result::Continue;
}

void doqolmstream00_finished(void* user) {
    auto& s = *static_cast<StreamShared*>(user);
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

// Prints, off the audio thread, what the callback counted since last time.
class CallbackReport {
  public:
    explicit CallbackReport(const StreamShared& shared) : shared_(shared) {}
    void print_new() {
        const std::uint32_t events = shared_.underflows.load(std::memory_order_relaxed) +
                                     shared_.starved.load(std::memory_order_relaxed);
        for (; printed_ != events; ++printed_)
            console_line("Output underflow, increase blocksize?");
    }

  private:
    const StreamShared& shared_;
    std::uint32_t printed_ = 0;
};

// The device buffer: generous, since a sound server that finds it empty drops
// the samples that arrive late, and the larger it is the fewer times a second
// the audio threads wake. But never longer than the queue: a callback thread
// that runs late refills the whole buffer in one burst, Block after Block,
// and the queue must hold that burst even when the reader cannot run.
double device_buffer_seconds(std::size_t queued_frames, double rate) {
    constexpr double kLeast = 0.25, kMost = 0.5;
    return std::clamp(static_cast<double>(queued_frames) / rate, kLeast, kMost);
}

// Periods of that buffer: each period the callback thread wakes and takes a
// period's worth of Blocks in a row, which must stay within half the queue
// so that the reader keeps ahead. Fewer, longer periods wake the audio
// threads less often (two periods at the default block size); never more
// than PortAudio's own four, which small Blocks have always used.
int device_periods(double buffer_seconds, std::size_t queued_frames, double rate) {
    const double needed = std::ceil(2.0 * buffer_seconds * rate / static_cast<double>(queued_frames));
    return static_cast<int>(std::clamp(needed, 2.0, 4.0));
}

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
void stopping(AppContext& ctx, PaCallbackStream* stream) {
    console_line("stopping");
    if (stream) stream->abort();
    // A Block put after Stop emptied the queue is of no use to anyone.
    ctx.playback.q.clear();
}

// Steps from the Playing button on; every exception is the failure path.
void run_stream(AppContext& ctx, const EngineArgs& a) {
    PlaybackState& pb = ctx.playback;
    ctx.ui->set_play_button(PlayButtonState::Playing);
    const std::size_t n = block_size(ctx);
    FrameReader reader(a.path, a.headsize, a.channels, a.bitdepth);

    if (!supported_channel_count(a.channels) && reader.next_frame_has_data()) {
        throw std::runtime_error("Cannot stream a file with " + std::to_string(a.channels) +
                                 " channels: only 2, 4 and 6 channels are supported");
    }
    // No stream runs now; whatever an earlier playback left is dropped.
    pb.q.clear();

    // Pre-roll: the first Block tests every pair of samples of its frames.
    Block block;
    if (!supported_channel_count(a.channels) ||
        reader.read_block(block, n, pb.volumevar.load(), FrameCheck::AllPairs) == 0) {
        console_line("Breaking, no more data");
        end_of_data(ctx);
        return;
    }
    if (!pb.q.try_push(block)) throw std::runtime_error("The block queue is full");
    // Fill the queue before the stream starts, so its first periods never
    // find it empty.
    while (!reader.at_end() && pb.q.size_approx() < pb.q.capacity()) {
        if (pb.stopper.load() == 1) {
            stopping(ctx, nullptr);
            return;
        }
        if (reader.read_block(block, n, pb.volumevar.load()) == 0) break;
        if (!pb.q.try_push(block)) throw std::runtime_error("The block queue is full");
    }

    ctx.ui->set_text("playlabel", "   Playing");
    StreamShared shared(pb.q, pb.pauser, n, static_cast<std::size_t>(a.channels));
    CallbackReport report(shared);
    PaCallbackStream::Params params;
    params.device = current_portaudio_device(ctx.output);
    params.sample_rate = static_cast<double>(a.samplerate);
    params.channels = static_cast<int>(a.channels);
    params.frames_per_buffer = n;
    params.latency = device_buffer_seconds(pb.q.capacity() * n, params.sample_rate);
    params.periods = device_periods(params.latency, pb.q.capacity() * n, params.sample_rate);
    PaCallbackStream stream(params, doqolmstream00, doqolmstream00_finished, &shared);
    // When the device buffer is longer than the queue (small Blocks), its
    // first fill (measured: about 60 ms more than the reported latency) would
    // empty the queue at once: that part is lead-in too.
    const double rate = static_cast<double>(a.samplerate);
    const double queued = static_cast<double>(pb.q.capacity() * n) / rate;
    const double lead = std::max(kLeadIn, stream.output_latency() + kPlayOutMargin - queued);
    shared.lead_periods =
        static_cast<std::uint32_t>(std::ceil(lead * rate / static_cast<double>(n)));
    stream.start();

    while (!reader.at_end()) {
        report.print_new();
        if (pb.stopper.load() == 1) {
            stopping(ctx, &stream);
            return;
        }
        if (reader.read_block(block, n, pb.volumevar.load()) == 0) break;
        pb.q.push(block);  // waits while full; Stop's emptying makes room
    }
    shared.reader_done.store(true, std::memory_order_release);
    console_line("Breaking, no more data");

    // Play out: the callback takes what is queued, then writes silence. The
    // stream is stopped only once that silence has filled the device's whole
    // latency, so the last real frame has been heard: stopping a stream does
    // not reliably play out what the device still holds (ALSA's pulse plugin
    // drops it).
    const auto tail_needed = static_cast<std::uint32_t>(
        std::ceil((stream.output_latency() + kPlayOutMargin) * static_cast<double>(a.samplerate) /
                  static_cast<double>(n)));
    while (shared.tail_periods.load(std::memory_order_acquire) < tail_needed &&
           !shared.finished.load(std::memory_order_acquire)) {
        report.print_new();
        if (pb.stopper.load() == 1) {
            stopping(ctx, &stream);
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    report.print_new();
    if (pb.stopper.load() == 1) {
        stopping(ctx, &stream);
        return;
    }
    console_line("Queue empty, ending");
    stream.stop();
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
    PlaybackState& pb = ctx.playback;

    // Device-channel warning: before the claim, so it shows even when the
    // claim then refuses.
    warn_device_channels(ctx, a);

    if (!pb.claim_playback()) return;
    // A stopped engine may still be closing its stream: wait until it lets go
    // of the output (it sees the stop request within about one Block), and
    // only then clear the stop request it is acting on.
    std::unique_lock owner(pb.output_owner);
    // A Stop while this engine waited has given the playback up; clearing its
    // stop request now would lose it.
    if (pb.currentplay.load() == 0) return;
    pb.streamer = 1;
    pb.stopper = 0;

    (void)half_scale(a.bitdepth);  // no half-scale: thrown to the dispatch

    try {
        run_stream(ctx, a);
    } catch (const std::exception& e) {
        owner.unlock();
        console_line("Something went wrong.stream1");
        console_line(e.what());
        ctx.ui->show_message("Error", "Something went wrong.");
    }
}

}  // namespace qz
