/*
 * Resolves, at each call, the device, back end and channel maps that an output should use. The
 * device and the back end are read from the settings' atomics and pointer, and the channel maps
 * are copied under the settings' mutex, so a dialog choice takes effect at the next call.
 */
#include "output/current_device.h"

#include <mutex>
#include <stdexcept>

#include "output/portaudio_backend.h"

namespace qz {

// A chosen device wins, even index 0. Without one, a non-negative program default is used. Only
// when both are unset is PortAudio's own default output asked for.
int current_portaudio_device(const OutputSettings& output) {
    const int chosen = output.devicechoice.load();
    if (chosen != OutputSettings::kNoDevice) return chosen;
    const int fallback = output.default_device.load();
    if (fallback >= 0) return fallback;
    return portaudio_default_output_device();
}

// With no back end loaded, the error text depends on the mode: PulseAudio mode names PulseAudio,
// and every other mode gets the general text.
AudioBackend& backend_in_use(const OutputSettings& output, BackendMode mode) {
    if (output.backend != nullptr) return *output.backend;
    if (mode == BackendMode::PulseAudio) {
        throw std::runtime_error("PulseAudio: the PulseAudio back end is not loaded");
    }
    throw std::runtime_error("No audio back end is loaded");
}

int current_output(const OutputSettings& output) {
    const int chosen = output.devicechoice.load();
    if (chosen != OutputSettings::kNoDevice) return chosen;
    const int fallback = output.default_device.load();
    // Any negative default collapses to -1, which stands for the back end's own default output.
    return fallback >= 0 ? fallback : -1;
}

std::optional<std::vector<int>> channel_map_for(const OutputSettings& output, int channels) {
    // The copy into the returned optional is made before the lock guard is destroyed, so the
    // caller never sees a map half written by another thread.
    std::lock_guard lock(output.mutex);
    switch (channels) {
        case 2:
            return output.channelset1;
        case 4:
            return output.channelset;
        case 6:
            return output.channelset3;
        default:
            return std::nullopt;
    }
}

std::vector<int> channelsetsd_in_force(const OutputSettings& output) {
    std::lock_guard lock(output.mutex);
    std::vector<int> map1 = output.channelset;
    // Shifts the 0-based 4-channel map to 1-based for display, e.g. {0,1,2,3} becomes {1,2,3,4}.
    for (int& entry : map1) entry += 1;
    return map1;
}

}  // namespace qz
