#pragma once
// Test fixtures for playback: deterministic test signals written as .qolm
// files, and the PortAudio device that reaches the test sound server.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/recording_ui_bridge.h"

namespace qz {
struct AppContext;
}

namespace qz::test {

// `frames` frames of `channels` pseudo-random samples (seeded, so every run
// gets the same) over the whole range of `bit_depth`, with channel 1 never 0,
// so a recording shows exactly where the signal starts and stops.
std::vector<std::int32_t> test_signal(std::size_t frames, unsigned channels, unsigned bit_depth,
                                      std::uint32_t seed = 1);

// An untagged .qolm file of `samples` (frame-major) in the test temp
// directory; returns its path.
std::string write_signal_file(const std::string& name, unsigned channels, unsigned bit_depth,
                              std::uint32_t rate, const std::vector<std::int32_t>& samples);

// Index of the PortAudio device called `name` ("pulse", "default"); -1 when
// there is none. PortAudio must be initialised.
int portaudio_device_named(const std::string& name);

// A test signal written as a .qolm file, with what the device should receive.
struct TestFile {
    std::string path;
    unsigned channels = 0;
    unsigned depth = 0;
    std::vector<std::int32_t> ints;  // the stored samples, frame-major
    std::size_t frames() const { return ints.size() / channels; }
    // The value the device should receive for frame f, channel c.
    float value(std::size_t f, unsigned c) const;
};

TestFile signal_file(const std::string& name, std::size_t frames, unsigned channels, unsigned depth,
                     std::uint32_t seed = 1, std::uint32_t rate = 44100);

// Puts a test file into the open-file record as opening it would (header
// length 50, as the test files are written, unless said otherwise).
void open_record(AppContext& ctx, const std::string& path, unsigned channels, unsigned depth,
                 std::uint32_t rate = 44100, std::uint64_t headsize = 50);
inline void open_record(AppContext& ctx, const TestFile& f, std::uint32_t rate = 44100) {
    open_record(ctx, f.path, f.channels, f.depth, rate);
}

// Waits until no engine holds the output or the playback (an engine on a
// worker of its own has ended); false when that has not happened in time.
bool wait_for_engine_release(AppContext& ctx,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A recording bridge whose `process_pending` (`updateqolm2`) can be held at
// its first call, so a test can act while a pre-buffer engine is certainly
// buffering.
class GateBridge : public RecordingUiBridge {
  public:
    void hold() { held_ = true; }
    void process_pending() override;
    bool wait_entered(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release();

  private:
    std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
    bool held_ = false;
    bool entered_ = false;
};

}  // namespace qz::test
