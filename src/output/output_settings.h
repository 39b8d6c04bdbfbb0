#pragma once
// Output values in force: device choice, default device, channel maps, the
// manual WAV header length and the output directory. Written on the UI thread
// (device dialog, Save, start-up), read by workers.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qz {

struct OutputSettings {
    static constexpr int kNoDevice = -1;
    std::atomic<int> devicechoice{kNoDevice};  // 0-based index, or kNoDevice
    std::atomic<int> default_device{-1};       // PortAudio index; set at start-up
    std::atomic<bool> chanmapper2{false};
    std::atomic<long long> manualheader{0};

    mutable std::mutex mutex;  // guards the maps and the directory
    std::vector<int> channelset1{0, 1};
    std::vector<int> channelset{0, 1, 2, 3};
    std::vector<int> channelset3{0, 1, 2, 3, 4, 5};
    std::vector<int> channelsetsd{1, 2, 3, 4};
    std::string customdir1;

    // The directory last picked with the directory chooser, not in force
    // until Save; empty when none was picked or the pick was cancelled. UI
    // thread only.
    std::string customdir;
};

}  // namespace qz
