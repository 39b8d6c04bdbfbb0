#pragma once
// What the listener hears, measured where the samples leave the program: a
// position clock and per-output levels of the last period. The output side
// (an audio callback, or the thread that feeds a push stream) writes them;
// the UI reads them at up to 30 Hz. Every value is a relaxed or
// release/acquire atomic: the audio thread never waits for a reader.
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

    // Output side: the levels of one period of `frames` frames of `outputs`
    // interleaved float samples.
    void publish_levels(const float* samples, std::size_t frames, std::size_t outputs) {
        const std::size_t n = std::min(outputs, kMaxOutputs);
        // A fixed row width lets the compiler keep every output's sums in
        // vector registers; this runs on the audio thread every period.
        switch (outputs) {
            case 1:
                return levels_of<1>(samples, frames);
            case 2:
                return levels_of<2>(samples, frames);
            case 4:
                return levels_of<4>(samples, frames);
            case 6:
                return levels_of<6>(samples, frames);
            case 8:
                return levels_of<8>(samples, frames);
            default:
                break;
        }
        std::array<float, kMaxOutputs> peak{};
        std::array<float, kMaxOutputs> sum{};
        for (std::size_t f = 0; f < frames; ++f) {
            const float* row = samples + f * outputs;
            for (std::size_t c = 0; c < n; ++c) {
                peak[c] = std::max(peak[c], std::fabs(row[c]));
                sum[c] += row[c] * row[c];
            }
        }
        store_levels(peak.data(), sum.data(), n, frames);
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
    template <std::size_t N>
    void levels_of(const float* samples, std::size_t frames) {
        std::array<float, N> peak{};
        std::array<float, N> sum{};
        for (std::size_t f = 0; f < frames; ++f) {
            const float* row = samples + f * N;
            for (std::size_t c = 0; c < N; ++c) {
                peak[c] = std::max(peak[c], std::fabs(row[c]));
                sum[c] += row[c] * row[c];
            }
        }
        store_levels(peak.data(), sum.data(), N, frames);
    }

    void store_levels(const float* peak, const float* sum, std::size_t n, std::size_t frames) {
        for (std::size_t c = 0; c < n; ++c) {
            peak_[c].store(peak[c], std::memory_order_relaxed);
            mean_square_[c].store(frames == 0 ? 0.0f : sum[c] / static_cast<float>(frames),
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
    std::atomic<std::size_t> outputs_{0};
    std::array<std::atomic<float>, kMaxOutputs> peak_{};
    std::array<std::atomic<float>, kMaxOutputs> mean_square_{};
};

}  // namespace qz
