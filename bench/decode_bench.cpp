// Sample decoding throughput beside a plain copy of the same bytes. Counters:
// samples/s and input bytes/s; the memcpy rows copy the same input bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "playback/sample_decoding.h"

namespace {

constexpr std::size_t kFrames =
    4096;  // a streaming Block is 64..1024 frames; a pre-buffer pass 4096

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
    qz::SampleDecoder decoder(depth);
    const std::size_t samples = kFrames * channels;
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
    const auto in = input_bytes(kFrames * channels * depth / 8);
    std::vector<unsigned char> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void depths_and_channels(benchmark::internal::Benchmark* b) {
    for (int depth : {16, 24}) {
        for (int channels : {2, 4, 6}) b->Args({depth, channels});
    }
    b->Args({8, 2});
    b->ArgNames({"bits", "ch"});
}

}  // namespace

BENCHMARK(BM_Decode)->Apply(depths_and_channels);
BENCHMARK(BM_Memcpy)->Apply(depths_and_channels);
