// The start-up device pick, the device labels, the dialog's entries and
// Submit, against a fake back end listing devices or sinks.

#include "output/device_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "support/fake_audio_backend.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using test::FakeAudioBackend;

// Appended to the channel count when the device in use has no outputs; the tests compare "0" plus
// this tail, and the Submit input_only case spells it out in full.
const std::string kWarningTail =
    "\n(Click 'Change audio device' in Settings tab, or check Enable PulseAudio)";

// ---------------------------------------------------------------------------
// The pick

struct PickCase {
    const char* name;
    std::vector<int> outputs;  // max output channels of devices 0, 1, ...
    // Index of the back end's default device, or -1 when it reports none.
    int default_device;
    // Expected index of the picked device; nullopt when nothing qualifies and the default stays.
    std::optional<int> picked;
    // Expected console line, checked only when a pick is made, so the empty strings on the nullopt
    // rows are never compared.
    const char* line;
};

class StartupPick : public ::testing::TestWithParam<PickCase> {};

// The cases trace one rule: a default with at least 4 outputs is kept; otherwise the first device
// with at least 4 wins; otherwise the first with 2 outputs. For {2, 4, 8} with default 0, device 1
// wins over the later 8. For {0, 2, 2} with default 2, device 1 is still picked. Mono and
// input-only devices give no pick.
TEST_P(StartupPick, ChoosesTheProgramsDefaultDevice) {
    const PickCase& c = GetParam();
    const auto pick = startup_pick(test::devices_with_outputs(c.outputs), c.default_device);
    // Asserting first stops the test before *c.picked is read when only one side has a value.
    ASSERT_EQ(pick.has_value(), c.picked.has_value());
    if (pick) {
        EXPECT_EQ(pick->device, *c.picked);
        EXPECT_EQ(pick->line, c.line);
    }
}

// The lambda names each instance after its name field, so those strings must stay valid gtest
// names: letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Lists, StartupPick,
    ::testing::Values(
        PickCase{"default_2_device5_first_with_8",
                 {2, 2, 0, 2, 2, 8, 8},
                 0,
                 5,
                 "4 output device found. setting new audio device"},
        PickCase{"default_has_6", {2, 8, 6}, 2, 2, "passing initial change of audio device"},
        PickCase{"default_has_exactly_4", {8, 4}, 1, 1, "passing initial change of audio device"},
        PickCase{"first_with_4_wins_over_later_8",
                 {2, 4, 8},
                 0,
                 1,
                 "4 output device found. setting new audio device"},
        PickCase{"input_only_then_stereo",
                 {0, 2, 2},
                 0,
                 1,
                 "2 output device found. setting new audio device"},
        PickCase{"stereo_default_before_another_stereo",
                 {0, 2, 2},
                 2,
                 1,
                 "2 output device found. setting new audio device"},
        PickCase{"mono_and_input_only_only", {0, 1, 1}, 1, std::nullopt, ""},
        PickCase{"no_default_device",
                 {0, 0, 4},
                 -1,
                 2,
                 "4 output device found. setting new audio device"},
        PickCase{"no_devices", {}, -1, std::nullopt, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Start-up step, Submit and the labels

class DeviceSelection : public ::testing::Test {
  protected:
    // Declared before ctx on purpose: members are built in declaration order, and ctx takes a
    // reference to ui.
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    // Collects the console lines that the tests read back through lines() and clear().
    ConsoleCapture console{false};
    // Each test fills listed and default_index, or sets failure, before calling the code under
    // test.
    FakeAudioBackend devices;

    // Returns the colour of the last "colour" event sent to the widget, or an empty string when
    // none was sent, which means the theme's colour is left in place.
    std::string colour_of(const std::string& widget) const {
        std::string colour;
        for (const test::UiEvent& e : ui.events()) {
            // No break, because a later event overrides an earlier one and only the final colour
            // counts.
            if (e.kind == "colour" && e.target == widget) colour = e.value;
        }
        return colour;
    }
};

// Default 0 has 2 outputs and device 5 is the first with at least 4. So default_device becomes 5,
// the user's devicechoice stays unset, and both labels show device 5 with 8 outputs.
TEST_F(DeviceSelection, StartupPickSetsTheDefaultDeviceAndTheLabels) {
    devices.listed = test::devices_with_outputs({2, 2, 0, 2, 2, 8});
    devices.default_index = 0;
    startup_device_step(ctx, devices, true);
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"4 output device found. setting new audio device"});
    EXPECT_EQ(ctx.output.default_device.load(), 5);
    EXPECT_EQ(ctx.output.devicechoice.load(), OutputSettings::kNoDevice);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 5, Max output channels: 8");
    EXPECT_EQ(ui.text("chanlabel3"), "8");
    // No colour event at all, unlike the red warning and the white or black set by Submit.
    EXPECT_EQ(colour_of("chanlabel3"), "") << "the theme's colour, which follows the toggles";
}

TEST_F(DeviceSelection, WithoutThePickTheBackEndsDefaultStays) {
    // As on Linux: the 2-output default stays although device 1 has 8.
    devices.listed = test::devices_with_outputs({2, 8});
    devices.default_index = 0;
    startup_device_step(ctx, devices, false);
    // With the pick off, not even a console line is printed.
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(ctx.output.default_device.load(), 0);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 0, Max output channels: 2");
    EXPECT_EQ(ui.text("chanlabel3"), "2");
}

// Neither device has an output, so no pick happens. The default, device 1, is shown as "0" plus
// the warning tail in red.
TEST_F(DeviceSelection, ADefaultWithNoOutputsShowsTheRedWarning) {
    devices.listed = test::devices_with_outputs({0, 0});
    devices.default_index = 1;
    startup_device_step(ctx, devices, true);
    EXPECT_TRUE(console.lines().empty()) << "no device with 2 outputs: nothing is printed";
    EXPECT_EQ(ui.text("chanlabel3"), "0" + kWarningTail);
    EXPECT_EQ(colour_of("chanlabel3"), "red");
}

TEST_F(DeviceSelection, StartupInPulseAudioModeShowsTheDefaultSink) {
    ctx.mode = BackendMode::PulseAudio;
    devices.listed = test::sinks_described({"qolm_octo (8 channels)", "qolm_stereo (2 channels)"});
    // Counts a pick, wrongly run in this mode, would act on.
    devices.listed[0].channels = 8;
    devices.listed[1].channels = 2;
    devices.default_index = 1;
    startup_device_step(ctx, devices, true);
    EXPECT_TRUE(console.lines().empty()) << "no pick in PulseAudio mode";
    // Stays at the -1 it starts with, since no pick ran.
    EXPECT_EQ(ctx.output.default_device.load(), -1);
    // In this mode the labels carry the sink's description instead of the "device N, Max output
    // channels" form. Here it is sink 1, the back end's default.
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nqolm_stereo (2 channels)");
    EXPECT_EQ(ui.text("chanlabel3"), "qolm_stereo (2 channels)");
}

// ctx and ui persist across both passes, so only the console is reset each turn.
TEST_F(DeviceSelection, ABackEndThatCannotListIsReportedAtStartup) {
    for (const BackendMode mode : {BackendMode::PortAudio, BackendMode::PulseAudio}) {
        SCOPED_TRACE(mode == BackendMode::PortAudio ? "PortAudio" : "PulseAudio");
        console.clear();
        ctx.mode = mode;
        // Makes the fake back end fail to list; its message becomes the second console line after
        // the fixed one.
        devices.failure = "the server went away";
        startup_device_step(ctx, devices, true);
        EXPECT_EQ(console.lines(), (std::vector<std::string>{"Cannot list the audio devices",
                                                             "the server went away"}));
        EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nnone");
    }
}

// Entries count from 1 while device numbers count from 0, so entry "2." stands for device 1.
TEST_F(DeviceSelection, DialogEntriesAreNumberedFromOne) {
    devices.listed = test::devices_with_outputs({0, 2});
    EXPECT_EQ(device_entries(ctx, devices),
              (std::vector<std::string>{"1. device 0, Max output channels: 0",
                                        "2. device 1, Max output channels: 2"}));
    ctx.mode = BackendMode::PulseAudio;
    devices.listed = test::sinks_described({"qolm_octo (8 channels)"});
    EXPECT_EQ(device_entries(ctx, devices), std::vector<std::string>{"1. qolm_octo (8 channels)"});
}

struct IndexCase {
    const char* entry;
    std::optional<int> index;
};

class EntryIndex : public ::testing::TestWithParam<IndexCase> {};

// Worked: "12. hw:0,3, ..." gives 11. Nothing is returned for an entry without leading digits, for
// 0, and for 99999999999, which exceeds a 32-bit int.
TEST_P(EntryIndex, AllLeadingDigitsMinusOne) {
    EXPECT_EQ(entry_index(GetParam().entry), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryIndex,
                         ::testing::Values(IndexCase{"1. pulse, Max output channels: 32", 0},
                                           IndexCase{"12. hw:0,3, Max output channels: 8", 11},
                                           IndexCase{"105. dmix, Max output channels: 2", 104},
                                           IndexCase{"7", 6}, IndexCase{"", std::nullopt},
                                           IndexCase{". no number", std::nullopt},
                                           IndexCase{"0. zero", std::nullopt},
                                           IndexCase{"99999999999. too big", std::nullopt}));

struct SubmitCase {
    const char* name;
    int entry_number;
    int outputs;  // of the device the entry stands for
    // Look switch of the context: in these cases 1 gives white text and 0 black.
    int ombrelvar;
    // Expected text of chanlabel3 after Submit.
    const char* count_text;
    const char* colour;
};

// Reuses the DeviceSelection fixture's members and adds the case parameter.
class Submit : public DeviceSelection, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(Submit, SetsTheChoiceAndBothLabels) {
    const SubmitCase& c = GetParam();
    // 110 stereo devices, so entry 105 (device 104) exists; only the entry's own device gets the
    // case's output count.
    std::vector<int> outputs(110, 2);
    outputs[static_cast<std::size_t>(c.entry_number - 1)] = c.outputs;
    devices.listed = test::devices_with_outputs(outputs);
    ctx.ombrelvar = c.ombrelvar;
    const int index = c.entry_number - 1;
    // Builds the entry as the dialog lists it: number, ". ", then the device's line.
    devicesubmit(ctx, devices,
                 std::to_string(c.entry_number) + ". " +
                     device_line(devices.listed[static_cast<std::size_t>(index)]));
    // The entry number minus one: entry 105 stores 104.
    EXPECT_EQ(ctx.output.devicechoice.load(), index);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"device choice " + std::to_string(index)});
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice " + std::to_string(index) +
                                             ", Max output channels: " + std::to_string(c.outputs));
    EXPECT_EQ(ui.text("chanlabel3"), c.count_text);
    EXPECT_EQ(colour_of("chanlabel3"), c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Submit,
    ::testing::Values(SubmitCase{"entry1_dark", 1, 8, 1, "8", "white"},
                      SubmitCase{"entry12_light", 12, 6, 0, "6", "black"},
                      SubmitCase{"entry105_dark", 105, 4, 1, "4", "white"},
                      SubmitCase{"input_only", 3, 0, 1,
                                 "0\n(Click 'Change audio device' in Settings tab, or check "
                                 "Enable PulseAudio)",
                                 "red"}),
    [](const auto& row) { return std::string(row.param.name); });

// In this mode Submit sends no colour event, so the theme's colour stays.
TEST_F(DeviceSelection, SubmitInPulseAudioModeShowsTheSinkAndKeepsTheColour) {
    ctx.mode = BackendMode::PulseAudio;
    devices.listed = test::sinks_described({"qolm_octo (8 channels)", "qolm_stereo (2 channels)"});
    devicesubmit(ctx, devices, "2. qolm_stereo (2 channels)");
    EXPECT_EQ(ctx.output.devicechoice.load(), 1);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nqolm_stereo (2 channels)");
    EXPECT_EQ(ui.text("chanlabel3"), "qolm_stereo (2 channels)");
    EXPECT_EQ(colour_of("chanlabel3"), "");
}

TEST_F(DeviceSelection, SubmitOfAnEntryThatNoLongerExistsSaysSo) {
    // The list shrank between opening the dialog and Submit.
    devices.listed = test::devices_with_outputs({2, 2});
    devicesubmit(ctx, devices, "5. gone, Max output channels: 8");
    // The index is stored even though only devices 0 and 1 exist; only the labels report the
    // missing device.
    EXPECT_EQ(ctx.output.devicechoice.load(), 4);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nnone (no device number 5)");
    EXPECT_EQ(ui.text("chanlabel3"), "0" + kWarningTail);
}

// An entry with no number only prints "Please select": the choice stays 2 and the UI gets no event
// at all.
TEST_F(DeviceSelection, SubmitWithoutANumberChangesNothing) {
    ctx.output.devicechoice = 2;
    devicesubmit(ctx, devices, "");
    EXPECT_EQ(ctx.output.devicechoice.load(), 2);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Please select"});
    EXPECT_TRUE(ui.events().empty());
}

TEST_F(DeviceSelection, CurrentDeviceFollowsTheChoiceThenTheDefault) {
    devices.listed = test::devices_with_outputs({2, 4, 8});
    devices.default_index = 2;
    // No choice and no program default yet, so the back end's default, device 2, is shown.
    show_current_device(ctx, devices);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 2, Max output channels: 8");
    // A program default now takes precedence over the back end's.
    ctx.output.default_device = 1;
    show_current_device(ctx, devices);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 1, Max output channels: 4");
    // A devicechoice overrides the default; 0 must not be read as "no choice".
    ctx.output.devicechoice = 0;  // index 0 is a choice like any other
    show_current_device(ctx, devices);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\ndevice 0, Max output channels: 2");

    ctx.mode = BackendMode::PulseAudio;
    devices.listed = test::sinks_described({"a (2 channels)", "b (8 channels)"});
    devices.default_index = 1;
    // devicechoice is still 0 from above, so sink a is shown although the back end's default is b.
    show_current_device(ctx, devices);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\na (2 channels)");
    // With the choice cleared, sink b at index 1 is shown.
    ctx.output.devicechoice = OutputSettings::kNoDevice;
    show_current_device(ctx, devices);
    EXPECT_EQ(ui.text("labelsoundcard"), "Sound card in use:\nb (8 channels)");
}

}  // namespace
}  // namespace qz
