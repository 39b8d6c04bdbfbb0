// The calibration stage on one device period, beside the plain path that
// plays without it: 6 channels at 48 kHz in periods of 256 frames, as the
// pre-buffered engine hands them to the device (float32) and as a Block goes
// to a stream (double).
//
//   Neutral   the stage with every trim at 0 dB and every distance equal (or
//             the switch off): it leaves the period alone.
//   Calibrated  trims and distances set: a gain and a delay line per output.
//   Copy      a plain copy of the period, for scale: what any output path
//             costs at the least.
//
// Counter: realtime_x is how many times faster than the period plays.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "output/calibration.h"

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kChannels = 6;
constexpr std::size_t kFrames = 256;

qz::DeviceCalibration room(bool neutral) {
    if (neutral) return {{0, 0, 0, 0, 0, 0}, {250, 250, 250, 250, 250, 250}};
    // Rear pair 1.2 m closer and 3 dB hotter, side pair 0.5 dB up.
    return {{0, 0, -6, -6, 1, 1}, {280, 280, 160, 160, 220, 220}};
}

template <typename T>
void run_stage(benchmark::State& state, bool neutral) {
    qz::CalibrationStore store;
    store.replace_all({{"sink", room(neutral)}}, true);
    store.make_live("sink");
    qz::CalibrationStage stage(store.control(), kRate, kChannels, {}, 6);
    std::vector<T> period(kFrames * kChannels);
    for (std::size_t i = 0; i < period.size(); ++i) period[i] = static_cast<T>((i % 97) / 100.0);
    for (auto _ : state) {
        stage.process(period.data(), kFrames);
        benchmark::DoNotOptimize(period.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

template <typename T>
void copy_period(benchmark::State& state) {
    std::vector<T> from(kFrames * kChannels, static_cast<T>(0.25));
    std::vector<T> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(T));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Neutral_float(benchmark::State& s) { run_stage<float>(s, true); }
void BM_Calibrated_float(benchmark::State& s) { run_stage<float>(s, false); }
void BM_Copy_float(benchmark::State& s) { copy_period<float>(s); }
void BM_Neutral_double(benchmark::State& s) { run_stage<double>(s, true); }
void BM_Calibrated_double(benchmark::State& s) { run_stage<double>(s, false); }
void BM_Copy_double(benchmark::State& s) { copy_period<double>(s); }

BENCHMARK(BM_Neutral_float);
BENCHMARK(BM_Calibrated_float);
BENCHMARK(BM_Copy_float);
BENCHMARK(BM_Neutral_double);
BENCHMARK(BM_Calibrated_double);
BENCHMARK(BM_Copy_double);

}  // namespace
