#pragma once
// Test fixtures for playback: deterministic test signals written as .qolm
// files, and the PortAudio device that reaches the test sound server.

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace qz::test
