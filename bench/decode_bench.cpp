// Sample decoding throughput beside a plain copy of the same bytes. Counters:
// samples/s and input bytes/s; the memcpy rows copy the same input bytes.
// Two sizes: 4096 frames, the size the engines decode at a time (everything
// stays in cache), and 4 Mi frames, where both go to and from main memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "playback/sample_decoding.h"

namespace {

std::vector<unsigned char> input_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

void BM_Decode(benchmark::State& state) {
    const auto depth = static_cast<std::uint64_t>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    const auto frames = static_cast<std::size_t>(state.range(2));
    qz::SampleDecoder decoder(depth);
    const std::size_t samples = frames * channels;
    const auto in = input_bytes(samples * static_cast<std::size_t>(decoder.bytes()));
    std::vector<double> out(samples);
    for (auto _ : state) {
        decoder.decode(in.data(), samples, 0.8, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    const auto frames = static_cast<std::size_t>(state.range(2));
    const auto in = input_bytes(frames * channels * depth / 8);
    std::vector<unsigned char> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void depths_and_channels(benchmark::internal::Benchmark* b) {
    for (int frames : {4096, 4 << 20}) {
        for (int depth : {16, 24}) {
            for (int channels : {2, 4, 6}) b->Args({depth, channels, frames});
        }
        b->Args({8, 2, frames});
    }
    b->ArgNames({"bits", "ch", "frames"});
}

}  // namespace

BENCHMARK(BM_Decode)->Apply(depths_and_channels);
BENCHMARK(BM_Memcpy)->Apply(depths_and_channels);
