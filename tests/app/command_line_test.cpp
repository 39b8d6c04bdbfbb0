// The command line: flags, the file name, the kept argument list, and the
// real program's exit statuses for help and for usage errors.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace qz {
namespace {

// One table row: the arguments as argv holds them (program name first) and what the parse must
// give. soundcard, filename and restart_args are checked only when the outcome is Run.
struct CommandLineCase {
    std::string name;
    std::vector<std::string> args;
    CommandLine::Outcome outcome;
    bool soundcard;
    std::string filename;
    std::vector<std::string> restart_args;
};

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, Parses) {
    const CommandLineCase& c = GetParam();
    const CommandLine cmd = parse_command_line(c.args);
    EXPECT_EQ(cmd.outcome, c.outcome);
    // For Help and Error the other fields are not compared; an Error must also carry a message.
    if (c.outcome != CommandLine::Outcome::Run) {
        if (c.outcome == CommandLine::Outcome::Error) {
            EXPECT_FALSE(cmd.error.empty());
        }
        return;
    }
    EXPECT_EQ(cmd.soundcard, c.soundcard);
    EXPECT_EQ(cmd.filename, c.filename);
    EXPECT_EQ(cmd.restart_args, c.restart_args);
}

using O = CommandLine::Outcome;
// The last lambda names each instance by its case name, so a failure reads as
// Args/CommandLineTable.Parses/two_files. In every Run row, restart_args keep the program name and
// the flags but no file. A second non-empty file is accepted, while an empty one is an error.
INSTANTIATE_TEST_SUITE_P(
    Args, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"no_arguments", {"qz"}, O::Run, false, "", {"qz"}},
        CommandLineCase{"short_flag", {"qz", "-s"}, O::Run, true, "", {"qz", "-s"}},
        CommandLineCase{"long_flag", {"qz", "--soundcard"}, O::Run, true, "", {"qz", "--soundcard"}},
        CommandLineCase{"file_only", {"qz", "a.qolm"}, O::Run, false, "a.qolm", {"qz"}},
        CommandLineCase{"file_then_flag", {"qz", "a.qolm", "-s"}, O::Run, true, "a.qolm",
                        {"qz", "-s"}},
        CommandLineCase{"flag_then_file", {"qz", "--soundcard", "dir/a b.qolm"}, O::Run, true,
                        "dir/a b.qolm", {"qz", "--soundcard"}},
        CommandLineCase{"dash_dash_allows_dash_names", {"qz", "--", "-odd.qolm"}, O::Run, false,
                        "-odd.qolm", {"qz"}},
        CommandLineCase{"help_short", {"qz", "-h"}, O::Help, false, "", {}},
        CommandLineCase{"help_long_after_file", {"qz", "a.qolm", "--help"}, O::Help, false, "", {}},
        CommandLineCase{"unknown_option", {"qz", "-x"}, O::Error, false, "", {}},
        CommandLineCase{"unknown_long_option", {"qz", "--soundcards"}, O::Error, false, "", {}},
        CommandLineCase{"two_files", {"qz", "a.qolm", "b.qolm"}, O::Run, false, "a.qolm", {"qz"}},
        CommandLineCase{"empty_second_file", {"qz", "a.qolm", ""}, O::Error, false, "", {}}),
    [](const auto& p) { return p.param.name; });

// Files after the first go into more_files in order, including one after "--" that starts with a
// dash; none of them reach restart_args.
TEST(CommandLine, FurtherFilesAreKeptInOrderForTheQueue) {
    const CommandLine cmd =
        parse_command_line({"qz", "a.qolm", "-s", "album/", "list.m3u", "--", "-b.qolm"});
    ASSERT_EQ(cmd.outcome, CommandLine::Outcome::Run);
    EXPECT_EQ(cmd.filename, "a.qolm");
    EXPECT_EQ(cmd.more_files, (std::vector<std::string>{"album/", "list.m3u", "-b.qolm"}));
    EXPECT_EQ(cmd.restart_args, (std::vector<std::string>{"qz", "-s"}));
}

// The installed behaviour: the real executable, no display needed.
struct RunResult {
    // The exit status, or -1 when the pipe could not be opened or the program did not exit
    // normally.
    int status;
    std::string out;
};

// Runs the built program through the shell with stderr merged into stdout, and reads its output
// until end of file. The binary is found under QOLM_BINARY_DIR, or under the current directory
// when that is unset.
RunResult run_program(const std::string& args) {
    const char* bin = std::getenv("QOLM_BINARY_DIR");
    const std::string exe = std::string(bin ? bin : ".") + "/src/qolm-zarno";
    // The single quotes keep spaces in the path together. args are spliced in unquoted so the
    // shell splits them; that is how "one.qolm ''" passes an empty second argument.
    const std::string cmd = "QT_QPA_PLATFORM=minimal-does-not-exist '" + exe + "' " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string out;
    std::array<char, 256> buf;
    while (fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    const int st = pclose(pipe);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Three usage errors: an unknown short option, an unknown long one and an empty second file name.
TEST(Program, UsageErrorsExitWithStatus2BeforeAnyWindow) {
    // An unusable window platform proves that no window was attempted.
    for (const char* args : {"-x", "--bogus", "one.qolm ''"}) {
        const RunResult r = run_program(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("error: "), std::string::npos) << r.out;
    }
}

// Help goes to the output and exits with 0, even though no window platform can be loaded.
TEST(Program, HelpNamesTheOptionsAndExitsWith0) {
    const RunResult r = run_program("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"filename", "-s, --soundcard", "-h, --help", "PulseAudio"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace qz
