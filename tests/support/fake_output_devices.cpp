/*
 * Serves the fixed lists set on FakeOutputDevices. Every query throws std::runtime_error with the
 * failure text when it is set. It also builds numbered PortAudio device summaries.
 */
#include "support/fake_output_devices.h"

#include <stdexcept>

namespace qz::test {

std::vector<PaDeviceSummary> FakeOutputDevices::portaudio_devices() {
    if (!failure.empty()) throw std::runtime_error(failure);
    return pa;
}

int FakeOutputDevices::portaudio_default_output() {
    if (!failure.empty()) throw std::runtime_error(failure);
    // A negative pa_default means no default, which throws rather than returning an index.
    if (pa_default < 0) throw std::runtime_error("No default output device");
    return pa_default;
}

std::vector<std::string> FakeOutputDevices::sink_descriptions() {
    if (!failure.empty()) throw std::runtime_error(failure);
    return sinks;
}

std::string FakeOutputDevices::default_sink_description() {
    if (!failure.empty()) throw std::runtime_error(failure);
    return default_sink;
}

std::vector<PaDeviceSummary> devices_with_outputs(const std::vector<int>& outputs) {
    std::vector<PaDeviceSummary> list;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Each device's index equals its position in the list, and every device reports a 44100 Hz
        // rate.
        list.push_back({static_cast<int>(i), "device " + std::to_string(i), outputs[i], 44100.0});
    }
    return list;
}

}  // namespace qz::test
