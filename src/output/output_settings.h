#pragma once
// Output values in force: device choice, default device, channel maps, the
// manual WAV header length and the output directory. Written on the UI thread
// (device dialog, Save, start-up), read by workers.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/calibration.h"

namespace qz {

class AudioBackend;
struct SpeakerTestRun;  // output/speaker_test.cpp

// The speaker tests that run, one slot per test (0 channels, 1 levels), so
// that "Stop audio test" reaches the run its button started.
struct SpeakerTestSlots {
    std::mutex mutex;
    std::shared_ptr<SpeakerTestRun> running[2];
};

struct OutputSettings {
    static constexpr int kNoDevice = -1;
    std::atomic<int> devicechoice{kNoDevice};  // 0-based index, or kNoDevice
    std::atomic<int> default_device{-1};       // PortAudio index; set at start-up
    std::atomic<bool> chanmapper2{false};
    std::atomic<long long> manualheader{0};
    // Fold a file's pairs onto the outputs a device has when it has fewer
    // than the file's channels (the Speakers window's "Fold down").
    std::atomic<bool> fold_down{true};
    // The room's trims and distances, per device by name, and the switch
    // that bypasses them (the Speakers window's "Calibration on/off").
    CalibrationStore calibration;

    // Channel maps, 0-based: entry k is the device output of file channel k.
    // The 1-based form that texts show (`channelsetsd` for 4.0) is made from
    // these where it is shown.
    mutable std::mutex mutex;  // guards the maps and the directory
    std::vector<int> channelset1{0, 1};
    std::vector<int> channelset{0, 1, 2, 3};
    std::vector<int> channelset3{0, 1, 2, 3, 4, 5};
    std::string customdir1;

    // The directory last picked with the directory chooser, not in force
    // until Save; empty when none was picked or the pick was cancelled. UI
    // thread only.
    std::string customdir;

    // The audio back end in use (owned by AudioSystem for the life of the
    // process). Set at start-up before any worker runs.
    AudioBackend* backend = nullptr;
    SpeakerTestSlots speaker_tests;
};

}  // namespace qz
