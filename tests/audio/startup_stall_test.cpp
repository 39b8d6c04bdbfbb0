// The real program (offscreen) started while its sound server is stopped
// (SIGSTOP): the window does not wait for the server. Start-up reaches its
// last step (opening the file named on the command line, just before the
// window shows) at once in both back-end modes, although listing devices on
// that server waits its whole time limit (5 s) or, in ALSA's case, for ever.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/private_pulse_server.h"
#include "support/qolm_builder.h"

namespace qz {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds from the launch until the program printed `line` (its run is cut
// after a few seconds); negative when it never did.
double seconds_until(const fs::path& cwd, const std::string& args, const std::string& server,
                     const std::string& line) {
    const char* bin = std::getenv("QOLM_BINARY_DIR");
    const std::string exe = std::string(bin ? bin : ".") + "/src/qolm-zarno";
    const std::string cmd = "cd '" + cwd.string() + "' && PULSE_SERVER='" + server +
                            "' QT_QPA_PLATFORM=offscreen timeout 6 '" + exe + "' " + args +
                            " 2>/dev/null";
    const auto start = Clock::now();
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    double found = -1;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), pipe)) {
        std::string got(buf.data());
        if (!got.empty() && got.back() == '\n') got.pop_back();
        if (found < 0 && got == line) {
            found = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    pclose(pipe);
    return found;
}

class StartupStall : public ::testing::TestWithParam<const char*> {};

TEST_P(StartupStall, TheWindowDoesNotWaitForAStoppedServer) {
    const char* bin = std::getenv("QOLM_BINARY_DIR");
    if (!fs::exists(fs::path(bin ? bin : ".") / "src" / "qolm-zarno")) {
        GTEST_SKIP() << "this build has no program with a window";
    }
    const fs::path dir = fs::temp_directory_path() / ("qolm-stall-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    test::QolmSpec spec;
    spec.tags = {{"trck", "Song"}};
    const auto bytes = test::build_qolm(spec);
    FILE* f = std::fopen((dir / "song.qolm").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    test::PrivatePulseServer server;
    server.freeze();
    const double took = seconds_until(dir, std::string("song.qolm ") + GetParam(), server.address(),
                                      "1 metadata items detected");
    server.thaw();
    fs::remove_all(dir);
    ASSERT_GE(took, 0) << "start-up never reached the file named on the command line";
    // Far below the server's time limit: nothing before the window waited on it.
    EXPECT_LT(took, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartupStall, ::testing::Values("", "-s"), [](const auto& row) {
    return std::string(*row.param ? "pulseaudio" : "portaudio");
});

}  // namespace
}  // namespace qz
