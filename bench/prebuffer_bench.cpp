// Buffering a whole track for pre-buffered playback: a 5-minute 4-channel
// 16-bit 44.1 kHz track (105.8 MB of samples) read into the packed track the
// engines play from, beside a plain copy of the same bytes into fresh memory
// (read(2) into an uninitialised buffer, with and without huge pages), and
// the decode into doubles, the width of a Block. Then the peak memory of
// buffering, measured in a child process against a child that only starts.
// The same buffering and peak memory for a 20-minute 6-channel 24-bit 48 kHz
// track (1.04 GB of samples).
//
// Counters: realtime_x is how many times faster than the track plays;
// extra_MiB the child's peak resident memory above the idle child's;
// bytes_per_sample that peak over the number of samples.
//
// The track is made once in $QOLM_BENCH_DIR (default: /tmp/qolm-bench) and
// kept for later runs. It holds raw frames only (header length 0).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/sample_buffer.h"
#include "playback/frame_reader.h"
#include "playback/prebuffer_engine.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kChannels = 4;
constexpr unsigned kSeconds = 300;
constexpr std::size_t kFrames = std::size_t{kRate} * kSeconds;
constexpr std::size_t kSamples = kFrames * kChannels;

struct Track {
    const char* name;
    unsigned rate, channels, depth, seconds;
    std::size_t frames() const { return std::size_t{rate} * seconds; }
    std::size_t bytes() const { return frames() * channels * (depth / 8); }
};
constexpr Track kQuad{"prebuffer_5min_quad16.raw", kRate, kChannels, 16, kSeconds};
constexpr Track kLong{"prebuffer_20min_hexa24.raw", 48000, 6, 24, 1200};

std::string track(const Track& t = kQuad) {
    const char* env = std::getenv("QOLM_BENCH_DIR");
    const std::string dir = env && *env ? env : "/tmp/qolm-bench";
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + t.name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == t.bytes())
        return path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::vector<unsigned char> chunk(1 << 20);
    std::uint32_t state = 12345;
    for (std::size_t left = t.bytes(); left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        for (std::size_t i = 0; i < n; ++i) {
            state = state * 1664525u + 1013904223u;
            chunk[i] = static_cast<unsigned char>(state >> 24);
        }
        std::fwrite(chunk.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
    return path;
}

// Reads the file once, so that what is timed reads it from the page cache.
void warm(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> chunk(1 << 20);
    while (fd >= 0 && ::read(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
}

qz::EngineArgs args(const std::string& path, const Track& t) {
    return qz::EngineArgs{path, t.rate, t.depth, t.channels, 0};
}

void report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kSamples * 2));
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

template <const Track& T>
void BM_BufferWholeTrack(benchmark::State& state) {
    const std::string path = track(T);
    warm(path);
    const std::atomic<double> volume{1.0};
    for (auto _ : state) {
        auto buffer = qz::buffer_whole_track(args(path, T), volume, [] { return true; });
        benchmark::DoNotOptimize(buffer->bytes_at(0));
        if (buffer->frames_ready() != T.frames()) state.SkipWithError("frames missing");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(T.bytes()));
}

// The floor: the same bytes copied into fresh, untouched memory.
void BM_PlainCopy(benchmark::State& state) {
    const std::string path = track();
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[kSamples * 2]);
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t got = 0;
        while (got < kSamples * 2) {
            const ssize_t n = ::read(fd, bytes.get() + got, kSamples * 2 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(bytes.get());
    }
    report(state);
}

// The same copy into memory asked for like the float buffer (huge pages).
void BM_PlainCopyHugePages(benchmark::State& state) {
    const std::string path = track();
    for (auto _ : state) {
        qz::SampleBuffer bytes(kFrames, kChannels / 2);  // 2 bytes a sample
        auto* dst = reinterpret_cast<unsigned char*>(bytes.data());
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t got = 0;
        while (got < kSamples * 2) {
            const ssize_t n = ::read(fd, dst + got, kSamples * 2 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(dst);
    }
    report(state);
}

// What a whole-track Block of doubles would cost: the decode alone into a
// vector of doubles, sized once.
void BM_DecodeToDoubles(benchmark::State& state) {
    const std::string path = track();
    for (auto _ : state) {
        qz::FrameReader reader(path, 0, kChannels, 16);
        std::vector<double> all(kSamples);
        std::size_t done = 0;
        while (done < kFrames) {
            const std::size_t n =
                reader.read_into(all.data() + done * kChannels, qz::kBufferPassFrames, 1.0);
            if (n == 0) break;
            done += n;
        }
        benchmark::DoNotOptimize(all.data());
    }
    report(state);
}

// Peak resident memory (bytes) of a child that runs `work` once.
long child_peak(void (*work)(const std::string&), const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        work(path);
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss * 1024L;
}

void idle(const std::string&) {}
template <const Track& T>
void buffer_once(const std::string& path) {
    const std::atomic<double> volume{1.0};
    auto buffer = qz::buffer_whole_track(args(path, T), volume, [] { return true; });
    benchmark::DoNotOptimize(buffer->bytes_at(0));
}

// extra_MiB: the peak above an idle child; over_samples_MiB: that less the
// track's own sample bytes.
template <const Track& T>
void BM_PeakMemory(benchmark::State& state) {
    const std::string path = track(T);
    long extra = 0;
    for (auto _ : state) {
        const long base = child_peak(idle, path);
        extra = child_peak(buffer_once<T>, path) - base;
    }
    const double samples = static_cast<double>(T.frames()) * T.channels;
    state.counters["extra_MiB"] = static_cast<double>(extra) / (1 << 20);
    state.counters["over_samples_MiB"] =
        (static_cast<double>(extra) - static_cast<double>(T.bytes())) / (1 << 20);
    state.counters["bytes_per_sample"] = static_cast<double>(extra) / samples;
}

}  // namespace

BENCHMARK(BM_BufferWholeTrack<kQuad>)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BufferWholeTrack<kLong>)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PlainCopyHugePages)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_DecodeToDoubles)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_PeakMemory<kQuad>)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMemory<kLong>)->Unit(benchmark::kMillisecond)->Iterations(1);
