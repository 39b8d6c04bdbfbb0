/*
 * Makes deterministic test signals and writes them as .qolm files through the qolm builder,
 * keeping the integers in TestFile so a test can work out the float each sample should reach the
 * device as. GateBridge holds a UI bridge's process_pending on a condition variable until the test
 * releases it. open_record and wait_for_engine_release set up and await the shared playback state
 * in AppContext.
 */
#include "support/playback_fixture.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "output/portaudio_backend.h"
#include "playback/sample_decoding.h"
#include "support/qolm_builder.h"

namespace qz::test {

std::vector<std::int32_t> test_signal(std::size_t frames, unsigned channels, unsigned bit_depth,
                                      std::uint32_t seed) {
    std::vector<std::int32_t> out;
    out.reserve(frames * channels);
    std::uint32_t state = seed * 2654435761u + 1;
    // For depth 16, span is 65536, so v = (state >> 8) % 65536 - 32768 lies in -32768..32767.
    const std::int64_t span = std::int64_t{1} << bit_depth;  // values -span/2 .. span/2-1
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;  // LCG: same sequence everywhere
            auto v =
                static_cast<std::int32_t>(static_cast<std::int64_t>(state >> 8) % span - span / 2);
            // The first channel is never 0, so no frame of the signal is all silent.
            if (c == 0 && v == 0) v = 1;
            out.push_back(v);
        }
    }
    return out;
}

std::string write_signal_file(const std::string& name, unsigned channels, unsigned bit_depth,
                              std::uint32_t rate, const std::vector<std::int32_t>& samples) {
    QolmSpec spec;
    spec.channels = channels;
    spec.bit_depth = static_cast<std::uint16_t>(bit_depth);
    spec.rate = rate;
    // The samples go in as big-endian bytes at the file's depth; no tags are set, so header length
    // and data size take the builder's defaults.
    spec.frames = sample_bytes(samples, bit_depth);
    return write_temp_file(name, build_qolm(spec));
}

int portaudio_device_named(const std::string& name) {
    for (const PaDeviceSummary& d : portaudio_devices()) {
        if (d.name == name) return d.index;
    }
    return -1;
}

float TestFile::value(std::size_t f, unsigned c) const {
    // Frame-major index; the integer is divided by half_scale(depth) in double and only then
    // narrowed to float.
    return static_cast<float>(static_cast<double>(ints[f * channels + c]) / half_scale(depth));
}

TestFile signal_file(const std::string& name, std::size_t frames, unsigned channels, unsigned depth,
                     std::uint32_t seed, std::uint32_t rate) {
    TestFile f;
    f.channels = channels;
    f.depth = depth;
    f.ints = test_signal(frames, channels, depth, seed);
    f.path = write_signal_file(name, channels, depth, rate, f.ints);
    return f;
}

// The base call is counted first; entered_ is then set and waiters are woken, and the call blocks
// while held_ is set. Without hold() it passes straight through but still marks entered_.
void GateBridge::process_pending() {
    RecordingUiBridge::process_pending();
    std::unique_lock lock(gate_mutex_);
    entered_ = true;
    gate_cv_.notify_all();
    gate_cv_.wait(lock, [&] { return !held_; });
}

bool GateBridge::wait_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(gate_mutex_);
    // entered_ is never reset, so once any call has entered, this returns true at once.
    return gate_cv_.wait_for(lock, timeout, [&] { return entered_; });
}

void GateBridge::release() {
    std::lock_guard lock(gate_mutex_);
    held_ = false;
    gate_cv_.notify_all();
}

void open_record(AppContext& ctx, const std::string& path, unsigned channels, unsigned depth,
                 std::uint32_t rate, std::uint64_t headsize) {
    ctx.file.update([&](OpenFileRecord& r) {
        r.filename0 = path;
        r.numchan00 = channels;
        r.bitdepth00 = depth;
        r.samplerate00 = rate;
        r.headsize00 = headsize;
    });
}

bool wait_for_engine_release(AppContext& ctx, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The lock is only a probe: it is dropped before each sleep and on return, so polling
        // never keeps an engine from taking the output.
        std::unique_lock owner(ctx.playback.output_owner, std::try_to_lock);
        if (owner.owns_lock() && ctx.playback.currentplay.load() == 0) return true;
        owner = {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace qz::test
