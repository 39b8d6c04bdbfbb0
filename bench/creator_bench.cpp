// The .qolm writer against the I/O floor: three 10-minute stereo WAVs into one
// 6-channel file, beside `cat a b c > out` (a plain copy of the same bytes),
// `cat` followed by `sync` of the output (the same copy made durable, as the
// writer's is), and `sox -M` doing the same merge. Then the writer's peak
// memory for a 1-minute and a 30-minute job, each run in a child process.
//
// The WAV files are made once in $QOLM_BENCH_DIR (default: /tmp/qolm-bench)
// and kept for later runs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "creator/qolm_writer.h"

namespace {

// The directory comes from QOLM_BENCH_DIR, or /tmp/qolm-bench when that is unset or empty; mkdir's
// result is not checked, so a directory that already exists is simply reused with its files.
std::string bench_dir() {
    const char* env = std::getenv("QOLM_BENCH_DIR");
    std::string dir = env && *env ? env : "/tmp/qolm-bench";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

// Appends the low n bytes of v, least significant first: v = 16, n = 4 gives 10 00 00 00; higher
// bytes are dropped.
void put_le(std::vector<unsigned char>& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A canonical 44-byte-header stereo WAV of noise, written once.
std::string make_wav(const std::string& name, unsigned rate, unsigned bits, unsigned seconds,
                     unsigned seed) {
    const std::string path = bench_dir() + "/" + name;
    // Sample bytes for two channels: 44100 Hz, 16 bits, 600 s gives 44100 × 600 × 2 × 2 =
    // 105,840,000.
    const std::uint64_t data = std::uint64_t{rate} * seconds * 2 * (bits / 8);
    struct stat st {};
    // A file with exactly the 44 header bytes plus that much data counts as made before and is
    // returned without rewriting.
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == data + 44) {
        return path;
    }
    std::vector<unsigned char> head;
    for (char c : std::string("RIFF")) head.push_back(static_cast<unsigned char>(c));
    // The RIFF size counts everything after its own 8 bytes: 44 − 8 = 36 header bytes plus the
    // data.
    put_le(head, data + 36, 4);
    for (char c : std::string("WAVEfmt ")) head.push_back(static_cast<unsigned char>(c));
    // A 16-byte format chunk: format 1 (integer PCM), 2 channels, the rate, bytes per second
    // (44100 × 2 × 2 = 176,400), bytes per frame and bits.
    put_le(head, 16, 4);
    put_le(head, 1, 2);
    put_le(head, 2, 2);
    put_le(head, rate, 4);
    put_le(head, std::uint64_t{rate} * 2 * (bits / 8), 4);
    put_le(head, 2 * (bits / 8), 2);
    put_le(head, bits, 2);
    for (char c : std::string("data")) head.push_back(static_cast<unsigned char>(c));
    put_le(head, data, 4);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(head.data(), 1, head.size(), f);
    std::vector<unsigned char> block(1 << 20);
    // Seeds 0, 1 and 2 give different start states, and seed + 1 keeps seed 0 from giving a zero
    // state, which the shift-xor steps below would never leave; each byte takes the state's low 8
    // bits.
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (std::uint64_t left = data; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        for (std::size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = static_cast<unsigned char>(x);
        }
        std::fwrite(block.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
    return path;
}

struct Job {
    unsigned rate, bits, seconds;
    std::vector<std::string> wavs;
};

Job job(unsigned rate, unsigned bits, unsigned seconds) {
    // The name carries bits, rate, seconds and index, e.g. in16_44100_600_0.wav, so jobs of
    // different shape never share inputs.
    Job j{rate, bits, seconds, {}};
    for (unsigned i = 0; i < 3; ++i) {
        j.wavs.push_back(make_wav("in" + std::to_string(bits) + "_" + std::to_string(rate) + "_" +
                                      std::to_string(seconds) + "_" + std::to_string(i) + ".wav",
                                  rate, bits, seconds, i));
    }
    return j;
}

// Both statics are built on the first call, whatever its depth, so the first benchmark to run
// makes all six 10-minute files; any depth but 24 selects the 16-bit job.
const Job& job_for(int depth) {
    static const Job j16 = job(44100, 16, 600);
    static const Job j24 = job(48000, 24, 600);
    return depth == 24 ? j24 : j16;
}

qz::CreateRequest request_for(const Job& j) {
    qz::CreateRequest r;
    // headsizewav matches the 44-byte header that make_wav writes.
    r.wav = {j.wavs[0], j.wavs[1], j.wavs[2]};
    r.samplerate = j.rate;
    r.bitdepth = j.bits;
    r.headsizewav = 44;
    r.customdir = bench_dir();
    r.qolmname = "bench";
    return r;
}

void run_shell(benchmark::State& state, const std::string& command) {
    // A nonzero shell status marks the benchmark as errored, but the timing loop goes on.
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

std::string inputs_of(const Job& j) { return j.wavs[0] + " " + j.wavs[1] + " " + j.wavs[2]; }

// Warm the page cache so that every contender reads from memory.
void warm(const Job& j) { std::system(("cat " + inputs_of(j) + " > /dev/null").c_str()); }

void set_bytes(benchmark::State& state, const Job& j) {
    // The input bytes of all three files, per iteration: 3 × 105,840,000 = 317,520,000 for the
    // 16-bit job.
    const std::uint64_t bytes = std::uint64_t{j.rate} * j.seconds * 2 * (j.bits / 8) * 3;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_Cat(benchmark::State& state) {
    const Job& j = job_for(static_cast<int>(state.range(0)));
    warm(j);
    const std::string out = bench_dir() + "/cat.out";
    for (auto _ : state) run_shell(state, "cat " + inputs_of(j) + " > " + out);
    set_bytes(state, j);
    std::remove(out.c_str());
}

void BM_CatSync(benchmark::State& state) {
    const Job& j = job_for(static_cast<int>(state.range(0)));
    warm(j);
    const std::string out = bench_dir() + "/cat.out";
    // Given the output path, sync waits for that file's data to reach storage, inside the timed
    // command.
    for (auto _ : state) run_shell(state, "cat " + inputs_of(j) + " > " + out + " && sync " + out);
    set_bytes(state, j);
    std::remove(out.c_str());
}

void BM_SoxMerge(benchmark::State& state) {
    const Job& j = job_for(static_cast<int>(state.range(0)));
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
        state.SkipWithError("sox is not installed");
        return;
    }
    warm(j);
    const std::string out = bench_dir() + "/sox.raw";
    for (auto _ : state) {
        // -M lays each input's channels side by side in one output, written as raw big-endian
        // signed integers at the input depth.
        run_shell(state, "sox -M " + inputs_of(j) + " -t raw -e signed -b " +
                             std::to_string(j.bits) + " -B " + out);
    }
    set_bytes(state, j);
    std::remove(out.c_str());
}

void BM_Writer(benchmark::State& state) {
    const Job& j = job_for(static_cast<int>(state.range(0)));
    warm(j);
    const qz::CreateRequest r = request_for(j);
    qz::CreateCallbacks quiet;
    quiet.line = [](std::string_view) {};
    std::string path;
    // Only the last iteration's output path is kept, and that file is removed after the loop.
    for (auto _ : state) path = qz::create_qolm(r, quiet).path;
    set_bytes(state, j);
    std::remove(path.c_str());
}

// The writer in a child process; the child's peak resident set size.
void BM_WriterPeakMemory(benchmark::State& state) {
    // Minutes become seconds: argument 30 gives an 1800 s job with its own inputs, made before the
    // fork when absent.
    const Job j = job(44100, 16, static_cast<unsigned>(state.range(0)) * 60);
    for (auto _ : state) {
        // The writer runs in a forked child so that wait4 can report that child's resource use
        // apart from this process.
        const pid_t pid = ::fork();
        if (pid == 0) {
            qz::CreateCallbacks quiet;
            quiet.line = [](std::string_view) {};
            try {
                const auto result = qz::create_qolm(request_for(j), quiet);
                // The child deletes its own output, since only it learns the path.
                std::remove(result.path.c_str());
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        // A signal death or a nonzero exit, including 1 after an exception, marks the run as
        // errored.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("writer failed");
        // On Linux ru_maxrss is in kibibytes, hence the counter's name.
        state.counters["peak_rss_KiB"] = static_cast<double>(usage.ru_maxrss);
    }
    set_bytes(state, j);
}

// Arguments: bit depth of the three 10-minute inputs (16: 44.1 kHz, 24: 48 kHz).
BENCHMARK(BM_Cat)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Real time is measured because the work runs in child processes, whose CPU time the benchmark
// thread does not see.
BENCHMARK(BM_CatSync)
    ->Arg(16)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Writer)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// sox gets a single iteration.
BENCHMARK(BM_SoxMerge)
    ->Arg(16)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// Argument: job length in minutes.
BENCHMARK(BM_WriterPeakMemory)
    ->Arg(1)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
