// "Save settings", the channel-map tables, the header entry, the directory
// chooser and the back-end switch (with the restart replaced by a recorder;
// the real re-execution is tested in backend_restart_pulse_qtest).

#include "output/settings_save.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "support/fake_audio_backend.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Tables

struct MenuCase {
    // Number of file channels the menu belongs to, 2, 4 or 6.
    int channels;
    // One-based menu text as shown to the user.
    const char* text;
    // Expected zero-based output index for each file channel.
    std::vector<int> map;
};

class MenuTable : public ::testing::TestWithParam<MenuCase> {};

// Each text is lowered by one per entry, so "[1,2,5,6]" gives {0, 1, 4, 5}.
TEST_P(MenuTable, TextGivesTheZeroBasedMap) {
    const MenuCase& c = GetParam();
    EXPECT_EQ(channel_map_from_menu(c.channels, c.text), c.map);
}

INSTANTIATE_TEST_SUITE_P(Menus, MenuTable,
                         ::testing::Values(MenuCase{2, "[1,2]", {0, 1}},
                                           MenuCase{2, "[3,4]", {2, 3}},
                                           MenuCase{2, "[5,6]", {4, 5}},
                                           MenuCase{2, "[7,8]", {6, 7}},
                                           MenuCase{4, "[1,2,3,4]", {0, 1, 2, 3}},
                                           MenuCase{4, "[1,2,5,6]", {0, 1, 4, 5}},
                                           MenuCase{4, "[1,2,7,8]", {0, 1, 6, 7}},
                                           MenuCase{4, "[3,4,5,6]", {2, 3, 4, 5}},
                                           MenuCase{6, "[1,2,3,4,5,6]", {0, 1, 2, 3, 4, 5}},
                                           MenuCase{6, "[1,2,3,4,7,8]", {0, 1, 2, 3, 6, 7}},
                                           MenuCase{6, "[1,2,5,6,7,8]", {0, 1, 4, 5, 6, 7}},
                                           MenuCase{6, "[3,4,5,6,7,8]", {2, 3, 4, 5, 6, 7}}));

// Free maps, as the Speakers window's editor writes them: any distinct
// outputs from 1 to 8, one per file channel.
INSTANTIATE_TEST_SUITE_P(FreeMaps, MenuTable,
                         ::testing::Values(MenuCase{2, "[2,1]", {1, 0}},
                                           MenuCase{2, "[8,3]", {7, 2}},
                                           MenuCase{4, "[3,4,1,2]", {2, 3, 0, 1}},
                                           MenuCase{6, "[1,2,3,4,8,7]", {0, 1, 2, 3, 7, 6}},
                                           MenuCase{6, "[2,1,4,3,6,5]", {1, 0, 3, 2, 5, 4}}));

TEST(MenuTableRefusals, FreeMapsOutsideTheRulesHaveNoMap) {
    // Refused, in order: a duplicate output, output 0, output 9, a trailing comma, a leading
    // comma, a semicolon, no brackets, a two-digit number, no closing bracket, an empty list, and
    // a length that does not match the two channels.
    for (const char* text : {"[1,1]", "[0,1]", "[1,9]", "[1,2,]", "[,1,2]", "[1;2]", "1,2",
                             "[12,1]", "[1,2", "[]", "[1,2,3]"}) {
        EXPECT_EQ(channel_map_from_menu(2, text), std::nullopt) << text;
    }
    // Three channels have no menu at all, so even a well-formed text is refused.
    EXPECT_EQ(channel_map_from_menu(3, "[1,2,3]"), std::nullopt);
}

TEST(MenuTableRefusals, MenuTextOfAMapAndWhetherItIsAnEntry) {
    // map_menu_text adds one to each entry, and is_menu_entry is true only for the fixed menu
    // texts of that channel count. "[2,1]" is a valid free map but not an entry, and "[1,2]"
    // belongs to the 2-channel menu, not the 4-channel one.
    EXPECT_EQ(map_menu_text({0, 1, 4, 5}), "[1,2,5,6]");
    EXPECT_TRUE(is_menu_entry(4, map_menu_text({0, 1, 4, 5})));
    EXPECT_EQ(map_menu_text({1, 0}), "[2,1]");
    EXPECT_FALSE(is_menu_entry(2, "[2,1]"));
    EXPECT_FALSE(is_menu_entry(4, "[1,2]"));
}

TEST(MenuTableRefusals, TextsOfOtherMenusAndOtherTextsHaveNoMap) {
    EXPECT_EQ(channel_map_from_menu(4, "[1,2]"), std::nullopt);
    EXPECT_EQ(channel_map_from_menu(2, "[1,2,3,4]"), std::nullopt);
    // Blanks after the commas are refused; only the compact form parses.
    EXPECT_EQ(channel_map_from_menu(4, "[1, 2, 3, 4]"), std::nullopt);
    EXPECT_EQ(channel_map_from_menu(3, "[1,2,3]"), std::nullopt);
}

TEST(FormatMap, CommaAndBlankBetweenEntries) {
    // format_map prints the zero-based entries, the form the saved summary uses.
    EXPECT_EQ(format_map({0, 1, 2, 3}), "[0, 1, 2, 3]");
    EXPECT_EQ(format_map({6, 7}), "[6, 7]");
    EXPECT_EQ(format_map({}), "[]");
}

struct HeaderCase {
    const char* text;
    // nullopt means the text is refused.
    std::optional<long long> value;
};

class ManualHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ManualHeader, WholeNumbersOnly) {
    EXPECT_EQ(parse_manual_header(GetParam().text), GetParam().value);
}

// An empty or blank-only text gives 0, surrounding whitespace is ignored, and leading zeros read
// as decimal ("007" gives 7). A sign, an inner blank, a decimal point or letters are refused, and
// twenty digits exceed long long's range, so they are refused too.
INSTANTIATE_TEST_SUITE_P(Texts, ManualHeader,
                         ::testing::Values(HeaderCase{"", 0}, HeaderCase{"0", 0},
                                           HeaderCase{"300", 300}, HeaderCase{"300 \t\n", 300},
                                           HeaderCase{"  44", 44}, HeaderCase{"007", 7},
                                           HeaderCase{"   ", 0}, HeaderCase{"-44", std::nullopt},
                                           HeaderCase{"4 4", std::nullopt},
                                           HeaderCase{"4.5", std::nullopt},
                                           HeaderCase{"abc", std::nullopt},
                                           HeaderCase{"99999999999999999999", std::nullopt}));

// Fields: the test name, the argument list before restart, the back end to switch to, and the list
// expected for the exec.
struct ArgsCase {
    const char* name;
    std::vector<std::string> kept;
    BackendMode target;
    std::vector<std::string> args;
};

class RestartArguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(RestartArguments, FlagAddedOrRemoved) {
    const ArgsCase& c = GetParam();
    EXPECT_EQ(restart_arguments(c.kept, c.target), c.args);
}

// Switching to PulseAudio appends "--soundcard"; switching to PortAudio drops "--soundcard" or
// "-s". The first element is the program path and is never dropped, and an empty list gets
// "qolm-zarno" as the program name.
INSTANTIATE_TEST_SUITE_P(
    Lists, RestartArguments,
    ::testing::Values(
        ArgsCase{"no_arguments_to_pulse",
                 {"/opt/qz"},
                 BackendMode::PulseAudio,
                 {"/opt/qz", "--soundcard"}},
        ArgsCase{"long_flag_back", {"/opt/qz", "--soundcard"}, BackendMode::PortAudio, {"/opt/qz"}},
        ArgsCase{"short_flag_back", {"./qz", "-s"}, BackendMode::PortAudio, {"./qz"}},
        ArgsCase{"program_path_kept_even_if_named_like_the_flag",
                 {"-s"},
                 BackendMode::PortAudio,
                 {"-s"}},
        ArgsCase{"empty_list", {}, BackendMode::PulseAudio, {"qolm-zarno", "--soundcard"}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Save

class Save : public ::testing::Test {
  protected:
    // Four fake devices have 2, 8, 6 and 4 outputs; index 1 is the default, so the sound-card
    // label starts at the 8-output device.
    Save() {
        devices.listed = test::devices_with_outputs({2, 8, 6, 4});
        devices.default_index = 1;
        ctx.output.default_device = 1;
        ctx.restart_args = {"/usr/bin/qolm-zarno"};
        restarter.pause = [this] { events.push_back("pause"); };
        // exec records its arguments, then throws in every case. With exec_failure set it throws a
        // system_error carrying that text; otherwise it throws Replaced, so control never returns
        // into channelchange, just as with an exec that succeeds.
        restarter.exec = [this](const std::vector<std::string>& args) {
            events.push_back("exec");
            exec_args = args;
            if (!exec_failure.empty()) {
                throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                        exec_failure);
            }
            throw Replaced{};  // a real exec never returns
        };
    }

    // Empty marker type, caught by EXPECT_THROW when a restart goes ahead.
    struct Replaced {};

    // Save with the widgets as they are; the menus at their initial texts
    // unless given.
    void save(const std::string& header = "", const std::string& m40 = "[1,2,3,4]",
              const std::string& m60 = "[1,2,3,4,5,6]", const std::string& m20 = "[1,2]") {
        // channelchange takes the header text after the three menus, unlike save's own parameter
        // order.
        channelchange(ctx, devices, m40, m60, m20, header, restarter);
    }

    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console{false};
    test::FakeAudioBackend devices;
    Restarter restarter;
    // Order of the restarter's calls, "pause" and "exec".
    std::vector<std::string> events;
    std::vector<std::string> exec_args;
    // Empty means the exec succeeds.
    std::string exec_failure;
};

const std::string kUntouchedSummary =
    "Settings saved. Output channels set to:\n[0, 1] for (2.0 channels)\n[0, 1, 2, 3] (for 4.0 "
    "channels)\n[0, 1, 2, 3, 4, 5] (for 6.0 channels)\nCustom .qolm output path: \n";

TEST_F(Save, UntouchedWidgetsPrintExactlyTheseLines) {
    save();
    EXPECT_EQ(console.lines(),
              (Lines{"Custom channel mappings inactive", kUntouchedSummary,
                     "Keeping the PortAudio back end", "Doing nothing with device"}));
    EXPECT_EQ(ui.text("labelsaved"), "  Settings updated");
    // Default device 1 is the 8-output one.
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 1, Max output channels: 8");
    EXPECT_EQ(ui.text("chanlabel3"), "") << "Save leaves chanlabel3 alone";
    EXPECT_TRUE(events.empty()) << "no restart";
    EXPECT_FALSE(ctx.output.chanmapper2.load());
    EXPECT_EQ(ctx.output.manualheader.load(), 0);
}

TEST_F(Save, UntouchedInPulseAudioModeKeepsThatBackEnd) {
    ctx.mode = BackendMode::PulseAudio;
    // The box matches the running mode, so Save keeps the back end and does not restart.
    ctx.controls.backendvar = 1;  // ticked at start-up in this mode
    devices.listed = test::sinks_described({"qolm_octo (8 channels)"});
    devices.default_index = 0;
    save();
    EXPECT_EQ(console.lines(),
              (Lines{"Custom channel mappings inactive", kUntouchedSummary,
                     "Keeping the PulseAudio back end", "Doing nothing with device"}));
    // In PulseAudio mode the label shows the sink's description, not the PortAudio device line.
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nqolm_octo (8 channels)");
    EXPECT_TRUE(events.empty());
}

TEST_F(Save, PutsMapsMappingAndHeaderInForce) {
    // Ticking the mapping box puts chanmapper2 in force on Save. The menus go to channelset (4
    // channels), channelset3 (6) and channelset1 (2).
    ctx.controls.chanmapper = 1;
    save("300", "[1,2,5,6]", "[3,4,5,6,7,8]", "[7,8]");
    {
        std::lock_guard lock(ctx.output.mutex);
        EXPECT_EQ(ctx.output.channelset, (std::vector<int>{0, 1, 4, 5}));
        EXPECT_EQ(ctx.output.channelset3, (std::vector<int>{2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(ctx.output.channelset1, (std::vector<int>{6, 7}));
    }
    // Takes the settings' lock itself, so it is asked outside the block above.
    EXPECT_EQ(channelsetsd_in_force(ctx.output), (std::vector<int>{1, 2, 5, 6}));
    EXPECT_TRUE(ctx.output.chanmapper2.load());
    EXPECT_EQ(ctx.output.manualheader.load(), 300);
    const Lines lines = console.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Custom channel mappings active");
    EXPECT_EQ(lines[1],
              "Settings saved. Output channels set to:\n[6, 7] for (2.0 channels)\n[0, 1, 4, 5] "
              "(for 4.0 channels)\n[2, 3, 4, 5, 6, 7] (for 6.0 channels)\nCustom .qolm output "
              "path: \n");
    // The header line is printed only for a nonzero header; the second Save with "0" prints none.
    EXPECT_EQ(lines[2], "Manual wav file header length for importation (creator tab): 300");

    // A second Save with the box cleared and header 0 switches both off.
    console.clear();
    ctx.controls.chanmapper = 0;
    save("0");
    EXPECT_FALSE(ctx.output.chanmapper2.load());
    EXPECT_EQ(ctx.output.manualheader.load(), 0);
    EXPECT_EQ(console.lines().at(0), "Custom channel mappings inactive");
    for (const std::string& line : console.lines()) {
        EXPECT_EQ(line.find("Manual wav file header"), std::string::npos);
    }
}

TEST_F(Save, HeaderTextThatIsNoNumberSavesZeroAndSaysSo) {
    // A value already in force is not kept when the new text is refused: "12a" resets it to 0.
    ctx.output.manualheader = 512;
    save("12a");
    EXPECT_EQ(ctx.output.manualheader.load(), 0);
    // The complaint comes second, straight after the mapping line.
    EXPECT_EQ(console.lines().at(1),
              "Problem with your manual wav file header size. Not setting manual header");
    EXPECT_EQ(ui.text("labelsaved"), "  Settings updated") << "Save goes on";
}

TEST_F(Save, ADirectoryPickedThenACancelledPickKeepsTheSavedOne) {
    ui.queue_answer("/music/out");
    // changedir updates customdir and the label at once, but customdir1, the directory in force,
    // changes only on Save.
    changedir(ctx);
    EXPECT_EQ(ui.text("labeldirbutton"), "Custom .qolm output directory: \n/music/out");
    // The recorder logs each chooser as its kind, title and answer.
    EXPECT_EQ(ui.events().front(), (test::UiEvent{"directory", "Select directory", "/music/out"}));
    {
        std::lock_guard lock(ctx.output.mutex);
        EXPECT_EQ(ctx.output.customdir1, "") << "not in force before Save";
    }
    save();
    EXPECT_NE(console.lines().at(1).find("Custom .qolm output path: \n/music/out"),
              std::string::npos);

    // A cancelled chooser clears customdir and the label. Yet the next Save keeps "/music/out" in
    // customdir1, so an empty choice does not overwrite the saved one.
    changedir(ctx);  // no answer queued: cancelled
    EXPECT_EQ(ctx.output.customdir, "");
    EXPECT_EQ(ui.text("labeldirbutton"), "Custom .qolm output directory: \n");
    save();
    std::lock_guard lock(ctx.output.mutex);
    EXPECT_EQ(ctx.output.customdir1, "/music/out");
}

TEST_F(Save, AChosenDeviceBecomesTheDefaultDevice) {
    ctx.output.devicechoice = 3;  // entry 4 of the dialog
    // In PortAudio mode the chosen index becomes default_device; device 3 is the 4-output one.
    save();
    EXPECT_EQ(console.lines().back(), "Choosing3 as audio device");
    EXPECT_EQ(ctx.output.default_device.load(), 3);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 3, Max output channels: 4");
}

TEST_F(Save, AChosenSinkInPulseAudioModeLeavesTheDefaultDevice) {
    ctx.mode = BackendMode::PulseAudio;
    ctx.controls.backendvar = 1;
    devices.listed = test::sinks_described({"qolm_octo (8 channels)", "qolm_stereo (2 channels)"});
    ctx.output.devicechoice = 1;
    // In PulseAudio mode the choice picks the sink shown on the label (index 1, the stereo sink),
    // while default_device stays as it was.
    save();
    EXPECT_EQ(console.lines().back(), "Choosing1 as audio device");
    EXPECT_EQ(ctx.output.default_device.load(), 1) << "unchanged from the fixture's 1";
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nqolm_stereo (2 channels)");
}

struct SwitchCase {
    const char* name;
    BackendMode running;
    // The back-end box value; a value different from the running mode triggers the restart.
    int box;
    std::vector<std::string> kept;
    // Expected fourth console line.
    const char* line;
    std::vector<std::string> args;
};

// Uses the Save fixture together with one SwitchCase per run.
class BackendSwitch : public Save, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BackendSwitch, RestartsAfterStepsOneToSixWithTheNewArguments) {
    const SwitchCase& c = GetParam();
    ctx.mode = c.running;
    ctx.controls.backendvar = c.box;
    ctx.restart_args = c.kept;
    ctx.output.devicechoice = 2;
    ctx.controls.chanmapper = 1;
    // Replaced leaves save, so everything after the exec is skipped: the saved label stays empty,
    // and default_device stays 1 although devicechoice is 2.
    EXPECT_THROW(save("300", "[1,2,5,6]"), Replaced);
    EXPECT_EQ(events, (Lines{"pause", "exec"})) << "1.5 s pause, then the exec";
    EXPECT_EQ(exec_args, c.args);
    const Lines lines = console.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Custom channel mappings active");
    EXPECT_EQ(lines[2], "Manual wav file header length for importation (creator tab): 300");
    EXPECT_EQ(lines[3], c.line);
    EXPECT_EQ(ui.text("labelsaved"), "") << "steps 8 to 10 do not run";
    // Unchanged from the fixture's 1, although devicechoice is 2.
    EXPECT_EQ(ctx.output.default_device.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, BackendSwitch,
                         ::testing::Values(SwitchCase{"to_pulse",
                                                      BackendMode::PortAudio,
                                                      1,
                                                      {"/usr/bin/qolm-zarno"},
                                                      "Restarting with the PulseAudio back end",
                                                      {"/usr/bin/qolm-zarno", "--soundcard"}},
                                           SwitchCase{"back_to_portaudio",
                                                      BackendMode::PulseAudio,
                                                      0,
                                                      {"/usr/bin/qolm-zarno", "-s"},
                                                      "Restarting with the PortAudio back end",
                                                      {"/usr/bin/qolm-zarno"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Save, ARestartThatFailsLeavesTheProgramRunningWithTheNewSettings) {
    ctx.controls.backendvar = 1;
    ctx.output.devicechoice = 2;
    exec_failure = "Cannot start /proc/self/exe";
    // A failed exec is handled inside channelchange, so no exception reaches the test.
    save("", "[3,4,5,6]");
    const Lines lines = console.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Restarting with the PulseAudio back end");
    EXPECT_EQ(lines[3], "Restart failed, staying with the PortAudio back end");
    // rfind at position 0 tests for a prefix; the system_error text adds ": " and the error code's
    // message after it.
    EXPECT_EQ(lines[4].rfind("Cannot start /proc/self/exe: ", 0), 0u) << lines[4];
    EXPECT_EQ(ui.text("labelsaved"), "");
    EXPECT_EQ(ctx.output.default_device.load(), 1) << "step 8 did not run";
    std::lock_guard lock(ctx.output.mutex);
    // The map from this Save stays in force after the failed restart.
    EXPECT_EQ(ctx.output.channelset, (std::vector<int>{2, 3, 4, 5}));
}

}  // namespace
}  // namespace qz
