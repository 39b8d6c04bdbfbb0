// PortAudio's device scan with the ALSA plugins that cannot open left out
// (the a52 plugin on a machine without a sound card) reports the same
// devices, in the same order, as the scan of every plugin.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/portaudio_backend.h"

namespace qz {
namespace {

std::vector<std::string> listed() {
    std::vector<std::string> rows;
    for (const PaDeviceSummary& d : portaudio_devices())
        rows.push_back(d.name + " / " + std::to_string(d.max_output_channels));
    return rows;
}

TEST(PortAudioScan, LeavingOutPluginsThatCannotOpenKeepsTheDeviceList) {
    portaudio_finish();
    // Every plugin first: once left out, a plugin stays out of the process's
    // configuration until its files change.
    portaudio_start(true);
    const std::vector<std::string> every = listed();
    portaudio_finish();
    portaudio_start();
    EXPECT_EQ(listed(), every);
    EXPECT_FALSE(every.empty()) << "the test's sound server offers devices";
}

}  // namespace
}  // namespace qz
