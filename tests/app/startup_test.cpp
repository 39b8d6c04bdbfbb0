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
#include <fstream>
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

// Started without files, the program opens the remembered queue's track;
// one that has gone since is passed over with one line.
TEST(Startup, TheRememberedTrackIsOpenAgain) {
    const fs::path dir = fresh_dir("remembered");
    test::QolmSpec spec;
    spec.tags = {{"trck", "Kept"}};
    const auto bytes = test::build_qolm(spec);
    for (const char* name : {"a.qolm", "b.qolm"}) {
        FILE* f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    fs::create_directories(dir / "state" / "qolm-zarno");
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string kept_state = before ? before : "";
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    struct Case {
        std::string current;
        std::string expected;
    };
    const std::string b = (dir / "b.qolm").string(), gone = (dir / "gone.qolm").string();
    for (const Case& c :
         {Case{b, "Opening " + b}, Case{gone, "The remembered track cannot be opened: " + gone}}) {
        std::ofstream((dir / "state" / "qolm-zarno" / "queue").string())
            << "qolm-zarno queue 1\nposition 1\nloop None\nshuffle 0\ntrack "
            << (dir / "a.qolm").string() << "\ntrack " << c.current << "\n";
        const auto lines = start_program(dir, "");
        EXPECT_TRUE(contains(lines, c.expected)) << c.current;
    }
    if (before) {
        ::setenv("XDG_STATE_HOME", kept_state.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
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
