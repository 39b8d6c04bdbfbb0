// Start-up of the real program (offscreen): the order of its first console
// lines, the file named on the command line, and the fallbacks when the
// pictures are missing from the base directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/qolm_builder.h"

namespace qz {
namespace {
namespace fs = std::filesystem;

// Runs qolm-zarno in `cwd` for a few seconds (it runs until its window is
// closed) and returns the lines it printed on standard output.
std::vector<std::string> start_program(const fs::path& cwd, const std::string& args) {
    const char* bin = std::getenv("QOLM_BINARY_DIR");
    const std::string exe = std::string(bin ? bin : ".") + "/src/qolm-zarno";
    const std::string cmd = "cd '" + cwd.string() + "' && QT_QPA_PLATFORM=offscreen timeout 4 '" +
                            exe + "' " + args + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    if (!pipe) return lines;
    std::array<char, 512> buf;
    std::string line;
    while (fgets(buf.data(), buf.size(), pipe)) {
        line += buf.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    pclose(pipe);
    return lines;
}

fs::path fresh_dir(const std::string& name) {
    const fs::path dir =
        fs::temp_directory_path() / ("qolm-startup-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Startup, FileNamedOnTheCommandLineIsOpenedBeforeTheWindowShows) {
    const fs::path dir = fresh_dir("file");
    test::QolmSpec spec;
    spec.tags = {{"trck", "Song"}};
    const std::string bytes_path = (dir / "song.qolm").string();
    const auto bytes = test::build_qolm(spec);
    FILE* f = std::fopen(bytes_path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    const auto lines = start_program(dir, "song.qolm");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "song.qolm: file opened off the bat");
    EXPECT_EQ(lines[1], "Loading the PortAudio back end (portaudio)");
    EXPECT_TRUE(contains(lines, "Opening song.qolm"));
    EXPECT_TRUE(contains(lines, "1 metadata items detected"));
}

// A FIFO would block the open for ever and the window would never show: it
// is refused at once and start-up goes on.
TEST(Startup, AFifoOnTheCommandLineIsRefusedAndStartUpGoesOn) {
    const fs::path dir = fresh_dir("fifo");
    ASSERT_EQ(::mkfifo((dir / "pipe.qolm").c_str(), 0644), 0);
    const auto lines = start_program(dir, "pipe.qolm");
    EXPECT_TRUE(contains(lines, "pipe.qolm: file opened off the bat"));
    EXPECT_TRUE(contains(lines, "Something went wrong read1"));
    EXPECT_TRUE(contains(lines,
                         "'pipe.qolm' is a FIFO (named pipe), not a regular file; only "
                         "regular files can be opened"));
}

TEST(Startup, MissingPicturesFallBackAndTheProgramRuns) {
    const fs::path dir = fresh_dir("nopictures");
    const auto lines = start_program(dir, "");
    EXPECT_TRUE(contains(lines, "no image main"));
    EXPECT_FALSE(contains(lines, "qolm image main"));
    // The icon falls back silently: nothing about it is printed.
    for (const std::string& line : lines) EXPECT_EQ(line.find("icon"), std::string::npos) << line;
}

TEST(Startup, PicturesInTheWorkingDirectoryAreFound) {
    const char* src = std::getenv("QOLM_SOURCE_DIR");
    ASSERT_TRUE(src);
    const fs::path dir = fresh_dir("pictures");
    for (const char* name : {"QolmZarnoico2.png", "QolmZarnoPeppers.png", "speakers_small.png"}) {
        fs::copy_file(fs::path(src) / "resources" / name, dir / name);
    }
    const auto lines = start_program(dir, "");
    EXPECT_TRUE(contains(lines, "qolm image main"));
}

TEST(Startup, BrokenLogoFileFallsBack) {
    const fs::path dir = fresh_dir("broken");
    FILE* f = std::fopen((dir / "QolmZarnoPeppers.png").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("not a picture", f);
    std::fclose(f);
    const auto lines = start_program(dir, "");
    EXPECT_TRUE(contains(lines, "no image main"));
}

}  // namespace
}  // namespace qz
