#pragma once
// Creator state: the three WAV input slots with the last probe's values, and
// the stored track information.
//
// Probes run on workers (one per click) and Create reads everything on its own
// worker, so every field is read and written under the struct's mutex. The
// probe writes the shared format values as one group, so a Create never sees
// half of one probe and half of another.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qz {

struct CreatorState {
    mutable std::mutex mutex;

    // Per slot (index 0 is slot 1): the probed file's full path, empty while
    // the slot holds no input, and whether that file has one channel.
    std::array<std::string, 3> filewav{};  // filewav1, filewav2, filewav3
    std::array<bool, 3> filemono{};        // file1mono, file2mono, file3mono

    // The most recently probed file's format; every probe that gets past the
    // channel check overwrites them.
    bool quadro = false;               // 4 channels
    bool hexa = false;                 // 6 channels
    std::uint64_t sampleratewav1 = 0;  // frames per second
    std::uint64_t bitdepthwav1 = 0;    // bits per sample
    std::uint64_t headsizewav1 = 0;    // detected WAV header length (never the override)

    // Where the WAV open dialog starts: the directory of the file last picked.
    std::string wavdir = ".";

    // The Cancel button of a running creation; each run clears it when it
    // starts. Read by the writer without the mutex.
    std::atomic<bool> cancel_create{false};
};

// What the track information form stored last, exactly as typed (trailing
// blanks included; the writer trims them).
struct TrackInfo {
    mutable std::mutex mutex;
    std::string tracknamec, artistnamec, albumnamec, tracknumc, yearnumc;
};

}  // namespace qz
