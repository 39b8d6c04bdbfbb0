#pragma once
// What the listener hears, measured where the samples leave the program: a
// position clock and per-output levels of the last period. The output side
// (an audio callback, or the thread that feeds a push stream) writes them;
// the UI reads them at up to 30 Hz. Every value is a relaxed or
// release/acquire atomic: the audio thread never waits for a reader.
//
// Levels take a sum over every sample of a period, so they are measured only
// while a meter shows them: the meters' window says so with watch_levels().
// Unwatched, outputs() is 0 and every level reads silence.
//
// Position: the output side publishes, at each period, how many track frames
// had been heard at that moment (from the back end's own timing: the time the
// device says the period's first frame will sound) and when that was. A
// reader extrapolates from there at the sample rate, never past the frames
// handed to the device, and not at all while the track is not advancing.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qz {

class OutputMeters {
  public:
    static constexpr std::size_t kMaxOutputs = 32;

    struct Level {
        float peak = 0.0f;         // largest absolute sample
        float mean_square = 0.0f;  // mean of the squares
    };

    // Before a playback: the rate the clock counts at, and nothing heard.
    void reset(double rate) {
        rate_.store(rate, std::memory_order_relaxed);
        heard_.store(0, std::memory_order_relaxed);
        handed_.store(0, std::memory_order_relaxed);
        stamp_ns_.store(0, std::memory_order_relaxed);
        advancing_.store(false, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kMaxOutputs; ++i) {
            peak_[i].store(0.0f, std::memory_order_relaxed);
            mean_square_[i].store(0.0f, std::memory_order_relaxed);
        }
        outputs_.store(0, std::memory_order_release);
    }

    // Output side: `heard` track frames had sounded at `now`; `handed` track
    // frames have been given to the device so far; `advancing` whether the
    // track moves on from here (false while starved, paused or ended).
    void publish_position(std::uint64_t heard, std::uint64_t handed, bool advancing,
                          std::chrono::steady_clock::time_point now) {
        heard_.store(heard, std::memory_order_relaxed);
        handed_.store(handed, std::memory_order_relaxed);
        advancing_.store(advancing, std::memory_order_relaxed);
        stamp_ns_.store(now.time_since_epoch().count(), std::memory_order_release);
    }

    // Reader: a meter that shows the levels appears (true) or goes (false).
    // Counted, so that two views may watch at once; the last to go clears
    // the levels, so that the next to come shows none from long ago.
    void watch_levels(bool on) const {
        if (on) {
            watchers_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (watchers_.fetch_sub(1, std::memory_order_relaxed) != 1) return;
        outputs_.store(0, std::memory_order_release);
        for (std::size_t i = 0; i < kMaxOutputs; ++i) {
            peak_[i].store(0.0f, std::memory_order_relaxed);
            mean_square_[i].store(0.0f, std::memory_order_relaxed);
        }
    }
    bool levels_watched() const { return watchers_.load(std::memory_order_relaxed) > 0; }

    // Output side: the levels of one period of `frames` frames of `outputs`
    // interleaved float samples (nothing while no meter watches).
    void publish_levels(const float* samples, std::size_t frames, std::size_t outputs) {
        if (!levels_watched()) return;
        Sums sums;
        sum_rows(samples, frames, outputs, sums);
        store_levels(sums, std::min(outputs, kMaxOutputs), frames);
    }

    // Output side, for a stream whose channel c sounds on output map[c]: the
    // levels of `frames` frames of `channels` interleaved samples, measured
    // as they leave the program (outputs that no channel reaches are silent).
    void publish_levels(const double* samples, std::size_t frames, std::size_t channels,
                        const int* map) {
        if (!levels_watched()) return;
        Sums by_channel;
        sum_rows(samples, frames, channels, by_channel);
        Sums by_output;
        std::size_t outputs = 0;
        for (std::size_t c = 0; c < std::min(channels, kMaxOutputs); ++c) {
            const auto o = static_cast<std::size_t>(map[c]);
            if (o >= kMaxOutputs) continue;
            by_output.peak[o] = by_channel.peak[c];
            by_output.sum[o] = by_channel.sum[c];
            outputs = std::max(outputs, o + 1);
        }
        store_levels(by_output, outputs, frames);
    }

    // Reader: track frames heard by now.
    std::uint64_t frames_heard(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const {
        const auto stamp = stamp_ns_.load(std::memory_order_acquire);
        const std::uint64_t heard = heard_.load(std::memory_order_relaxed);
        if (stamp == 0 || !advancing_.load(std::memory_order_relaxed)) return heard;
        const std::chrono::steady_clock::duration since(now.time_since_epoch().count() - stamp);
        const double seconds = std::chrono::duration<double>(since).count();
        if (seconds <= 0) return heard;
        const auto more =
            static_cast<std::uint64_t>(seconds * rate_.load(std::memory_order_relaxed));
        return std::min(heard + more, std::max(heard, handed_.load(std::memory_order_relaxed)));
    }

    // The rate the clock counts at (0 before the first playback).
    double rate() const { return rate_.load(std::memory_order_relaxed); }

    // Reader: the output side has published a position since reset(): its
    // output runs (paused or not).
    bool running() const { return stamp_ns_.load(std::memory_order_acquire) != 0; }
    double seconds_heard() const {
        const double rate = rate_.load(std::memory_order_relaxed);
        return rate > 0 ? static_cast<double>(frames_heard()) / rate : 0.0;
    }

    // The device's period, in seconds: how far apart the output side's
    // reports are, and so how far the clock may be off. Set when a stream
    // opens.
    void set_period(double seconds) { period_.store(seconds, std::memory_order_relaxed); }
    double period() const { return period_.load(std::memory_order_relaxed); }

    // Reader: outputs with levels (the device's channels, at most kMaxOutputs).
    std::size_t outputs() const { return outputs_.load(std::memory_order_acquire); }
    Level level(std::size_t output) const {
        if (output >= kMaxOutputs) return {};
        return {peak_[output].load(std::memory_order_relaxed),
                mean_square_[output].load(std::memory_order_relaxed)};
    }

  private:
    struct Sums {
        std::array<float, kMaxOutputs> peak{};
        std::array<float, kMaxOutputs> sum{};  // of the squares
    };

    // A fixed row width lets the compiler keep every column's sums in vector
    // registers; this runs on the audio side every period.
    template <std::size_t N, typename Sample>
    static void sum_fixed_rows(const Sample* samples, std::size_t frames, Sums& out) {
        std::array<float, N> peak{};
        std::array<float, N> sum{};
        for (std::size_t f = 0; f < frames; ++f) {
            const Sample* row = samples + f * N;
            for (std::size_t c = 0; c < N; ++c) {
                const auto v = static_cast<float>(row[c]);
                peak[c] = std::max(peak[c], std::fabs(v));
                sum[c] += v * v;
            }
        }
        std::copy(peak.begin(), peak.end(), out.peak.begin());
        std::copy(sum.begin(), sum.end(), out.sum.begin());
    }

    template <typename Sample>
    static void sum_rows(const Sample* samples, std::size_t frames, std::size_t width, Sums& out) {
        switch (width) {
            case 1:
                return sum_fixed_rows<1>(samples, frames, out);
            case 2:
                return sum_fixed_rows<2>(samples, frames, out);
            case 4:
                return sum_fixed_rows<4>(samples, frames, out);
            case 6:
                return sum_fixed_rows<6>(samples, frames, out);
            case 8:
                return sum_fixed_rows<8>(samples, frames, out);
            default:
                break;
        }
        const std::size_t n = std::min(width, kMaxOutputs);
        for (std::size_t f = 0; f < frames; ++f) {
            const Sample* row = samples + f * width;
            for (std::size_t c = 0; c < n; ++c) {
                const auto v = static_cast<float>(row[c]);
                out.peak[c] = std::max(out.peak[c], std::fabs(v));
                out.sum[c] += v * v;
            }
        }
    }

    void store_levels(const Sums& sums, std::size_t n, std::size_t frames) {
        for (std::size_t c = 0; c < n; ++c) {
            peak_[c].store(sums.peak[c], std::memory_order_relaxed);
            mean_square_[c].store(frames == 0 ? 0.0f : sums.sum[c] / static_cast<float>(frames),
                                  std::memory_order_relaxed);
        }
        outputs_.store(n, std::memory_order_release);
    }

    std::atomic<double> rate_{0.0};
    std::atomic<double> period_{0.0};
    std::atomic<std::uint64_t> heard_{0};
    std::atomic<std::uint64_t> handed_{0};
    std::atomic<std::chrono::steady_clock::rep> stamp_ns_{0};
    std::atomic<bool> advancing_{false};
    // The reader's side: watching is not a change of what is measured.
    mutable std::atomic<int> watchers_{0};
    mutable std::atomic<std::size_t> outputs_{0};
    mutable std::array<std::atomic<float>, kMaxOutputs> peak_{};
    mutable std::array<std::atomic<float>, kMaxOutputs> mean_square_{};
};

}  // namespace qz
