// Opening a file: the dialog path and the command-line path, the spacer rule,
// cancelling, and what is remembered for the next dialog.

#include "format/open_qolm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/context.h"
#include "support/qolm_builder.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

// The track tag "T" and artist tag "A" yield the window title "T by A - qolm zarno" checked below.
std::string make_file(const std::string& name) {
    test::QolmSpec spec;
    spec.tags = {{"trck", "T"}, {"arti", "A"}};
    return test::write_temp_file(name, test::build_qolm(spec));
}

TEST(OpenQolm, DialogAsksWithTitleFiltersAndLastDirectory) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    const std::string path = make_file("dialog.qolm");
    ui.queue_answer(path);
    ConsoleCapture console(false);
    // An empty path makes openqolm ask through the file dialog.
    openqolm(ctx, "");

    const auto requests = ui.file_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Open file");
    EXPECT_EQ(requests[0].start_dir, ".");
    ASSERT_EQ(requests[0].filters.size(), 2u);
    EXPECT_EQ(requests[0].filters[0].name, "Qolm files");
    EXPECT_EQ(requests[0].filters[0].pattern, "*.qolm");
    EXPECT_EQ(requests[0].filters[1].name, "All files");
    EXPECT_EQ(requests[0].filters[1].pattern, "*");
    // The first UI event is focus on labelopen0, before any text is set.
    EXPECT_EQ(ui.events().front(), (test::UiEvent{"focus", "labelopen0", ""}));

    // snapshot returns the open-file record as a value, so later opens do not change r.
    const OpenFileRecord r = ctx.file.snapshot();
    EXPECT_EQ(r.filename0, path);
    // The remembered directory is the parent of the chosen path, while the label shows only the
    // base name.
    EXPECT_EQ(r.maindir, std::filesystem::path(path).parent_path().string());
    EXPECT_EQ(ui.text("labelopen1"), "Selected file:\ndialog.qolm");
    EXPECT_EQ(ui.text("labelaudio2"), "\n");
    EXPECT_EQ(console.lines().front(), "Opening " + path);
    EXPECT_EQ(ui.title(), "T by A - qolm zarno");

    // The next dialog starts where the last file was picked.
    ui.queue_answer("");
    openqolm(ctx, "");
    EXPECT_EQ(ui.file_requests().back().start_dir, r.maindir);
}

// With nothing queued the dialog yields no file: the console says so, the record keeps its empty
// name and "." directory, and the label stays unset.
TEST(OpenQolm, CancelledDialogChangesNothing) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    ConsoleCapture console(false);
    openqolm(ctx, "");
    EXPECT_EQ(console.lines(), std::vector<std::string>{"No file selected"});
    EXPECT_EQ(ctx.file.snapshot().filename0, "");
    EXPECT_EQ(ctx.file.snapshot().maindir, ".");
    EXPECT_EQ(ui.text("labelopen1"), "");
}

struct SpacerCase {
    std::string name;
    bool from_dialog;
    // For the dialog this counts characters of the base name; for the command line it counts the
    // whole path.
    std::size_t length;  // characters of the base name (dialog) or the path
    std::string spacer;
};

class Spacer : public ::testing::TestWithParam<SpacerCase> {};

// A blank-line spacer appears only for short names: up to 35 characters for a dialog base name and
// up to 31 for a command-line path, with one more character clearing it in each case.
TEST_P(Spacer, BlankLineOnlyForShortNames) {
    const SpacerCase& c = GetParam();
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    ConsoleCapture console(false);
    if (c.from_dialog) {
        // A two-byte character counts once.
        const std::string base = std::string(c.length - 6, 'x') + "\xC3\xA9" + ".qolm";
        const std::string path = make_file(base);
        ui.queue_answer(path);
        openqolm(ctx, "");
        EXPECT_EQ(ui.text("labelopen1"), "Selected file:\n" + base);
    } else {
        // For 31 this is 26 'p's plus ".qolm"; the relative path has no directory part, so the
        // remembered directory stays ".".
        const std::string path = std::string(c.length - 5, 'p') + ".qolm";
        openqolm(ctx, path);  // need not exist: the read reports it
        EXPECT_EQ(ui.text("labelopen1"), "Selected file:\n" + path);
        EXPECT_EQ(ctx.file.snapshot().maindir, ".");
    }
    EXPECT_EQ(ui.text("labelaudio2"), c.spacer);
}

INSTANTIATE_TEST_SUITE_P(Names, Spacer,
                         ::testing::Values(SpacerCase{"dialog_35", true, 35, "\n"},
                                           SpacerCase{"dialog_36", true, 36, ""},
                                           SpacerCase{"command_line_31", false, 31, "\n"},
                                           SpacerCase{"command_line_32", false, 32, ""}),
                         [](const auto& p) { return p.param.name; });

// A path that cannot be read prints two console lines, the second naming the path, yet the name is
// still recorded and shown in the label.
TEST(OpenQolm, MissingFileIsReportedAndKeepsItsName) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    ConsoleCapture console(false);
    openqolm(ctx, "/nonexistent/dir/x.qolm");
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Something went wrong read1");
    EXPECT_NE(lines[1].find("cannot open '/nonexistent/dir/x.qolm'"), std::string::npos);
    EXPECT_EQ(ctx.file.snapshot().filename0, "/nonexistent/dir/x.qolm");
    EXPECT_EQ(ui.text("labelopen1"), "Selected file:\n/nonexistent/dir/x.qolm");
}

// A file asked for from outside the window that cannot be opened: the console
// hears the same reading as from `openqolm`, the file that was open stays open
// and shown, and the "Error" box text says why.
struct RefusedCase {
    std::string name;
    // Called when the test runs, so files and directories are made only for the rows used.
    std::function<std::string()> make;  // the path asked for
    std::string reason;                 // part of the box's text
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// The path is first opened with openqolm on a throwaway context to record its console lines, then
// through open_from_outside after a good file, where it must print the same lines and leave the
// window as it was.
TEST_P(Refused, KeepsThePreviousFileAndSaysWhy) {
    const RefusedCase& c = GetParam();
    const std::string path = c.make();
    std::vector<std::string> plain_lines;
    {
        test::RecordingUiBridge ui;
        AppContext ctx(ui);
        ConsoleCapture console(false);
        openqolm(ctx, path);
        plain_lines = console.lines();
    }
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    const std::string previous = make_file("previous.qolm");
    ConsoleCapture console(false);
    // open_from_outside returns nullopt on success and otherwise the text for the "Error" box.
    ASSERT_EQ(open_from_outside(ctx, previous), std::nullopt);
    const OpenFileRecord before = ctx.file.snapshot();
    // Counting UI events before and after shows the refusal set no label text and made no other
    // window change.
    const auto shown = ui.events();
    console.clear();

    const std::optional<std::string> refused = open_from_outside(ctx, path);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(c.reason), std::string::npos) << *refused;
    // rfind with start position 0 matches only at the beginning, so this checks the text opens
    // with "Cannot open " and the path.
    EXPECT_EQ(refused->rfind("Cannot open " + path, 0), 0u) << *refused;
    EXPECT_EQ(console.lines(), plain_lines);
    const OpenFileRecord after = ctx.file.snapshot();
    EXPECT_EQ(after.filename0, before.filename0);
    EXPECT_EQ(after.numchan00, before.numchan00);
    EXPECT_EQ(after.metalist.size(), before.metalist.size());
    EXPECT_EQ(ui.events().size(), shown.size()) << "the window changed";
    EXPECT_EQ(ui.title(), "T by A - qolm zarno");
}

// Builds a default file and keeps only its first keep bytes, cutting off everything after them.
std::string damaged(const std::string& name, std::size_t keep) {
    test::QolmSpec spec;
    std::vector<unsigned char> bytes = test::build_qolm(spec);
    bytes.resize(keep);
    return test::write_temp_file(name, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(RefusedCase{"missing", [] { return std::string("/nonexistent/dir/x.qolm"); },
                                  "cannot open"},
                      RefusedCase{"directory",
                                  [] {
                                      const auto dir =
                                          std::filesystem::temp_directory_path() / "dir.qolm";
                                      // create_directories succeeds when the directory is already
                                      // there, so repeated runs reuse it.
                                      std::filesystem::create_directories(dir);
                                      return dir.string();
                                  },
                                  "not a regular file"},
                      RefusedCase{"wav_name",
                                  [] {
                                      test::QolmSpec spec;
                                      // The "RIFF" magic in a file named song.wav is refused as
                                      // not a .qolm file.
                                      spec.magic = "RIFF";
                                      return test::write_temp_file("song.wav",
                                                                   test::build_qolm(spec));
                                  },
                                  "It is not a .qolm file."},
                      RefusedCase{"cut_in_the_channel_count",
                                  [] { return damaged("cut.qolm", 14); }, "Its header is damaged"},
                      RefusedCase{"zero_rate",
                                  [] {
                                      test::QolmSpec spec;
                                      spec.rate = 0;
                                      return test::write_temp_file("zero_rate.qolm",
                                                                   test::build_qolm(spec));
                                  },
                                  "the sample rate is 0"}),
    [](const auto& p) { return p.param.name; });

// A good file opens through open_from_outside with the same record, label, title and first console
// line as openqolm gives, and nullopt is returned.
TEST(OpenQolm, FromOutsideOpensAGoodFileAsOpenqolmDoes) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    const std::string path = make_file("outside.qolm");
    ConsoleCapture console(false);
    EXPECT_EQ(open_from_outside(ctx, path), std::nullopt);
    EXPECT_EQ(ctx.file.snapshot().filename0, path);
    EXPECT_EQ(ui.text("labelopen1"), "Selected file:\n" + path);
    EXPECT_EQ(ui.title(), "T by A - qolm zarno");
    EXPECT_EQ(console.lines().front(), "Opening " + path);
}

}  // namespace
}  // namespace qz
