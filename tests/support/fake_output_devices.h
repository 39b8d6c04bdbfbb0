#pragma once
// A device source with fixed lists, for unit tests of the device logic.

#include <string>
#include <vector>

#include "output/device_selection.h"

namespace qz::test {

class FakeOutputDevices : public OutputDevices {
  public:
    std::vector<PaDeviceSummary> pa;
    int pa_default = -1;
    std::vector<std::string> sinks;
    std::string default_sink;
    // When not empty, every call throws std::runtime_error with this text.
    std::string failure;

    std::vector<PaDeviceSummary> portaudio_devices() override;
    int portaudio_default_output() override;
    std::vector<std::string> sink_descriptions() override;
    std::string default_sink_description() override;
};

// Devices named "device <index>" with these maximum output counts, in order.
std::vector<PaDeviceSummary> devices_with_outputs(const std::vector<int>& outputs);

}  // namespace qz::test
