// The kept settings: the file's text both ways, damaged files ignored whole,
// Save writing what it puts in force and a new start putting it in force
// again (also across the back-end switch), and the device kept by name.

#include "output/persistent_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/settings_save.h"
#include "support/fake_audio_backend.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

// XDG_CONFIG_HOME in a fresh folder for each test, whatever the launcher set.
class ConfigFolder : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, which is why the pattern's own writable buffer is
    // passed in.
    ConfigFolder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kept.XXXXXX";
        dir_ = ::mkdtemp(pattern.data());
        // The previous value is saved so the destructor can restore it; an empty optional records
        // that the variable was unset, which differs from set to an empty string.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    // Puts the environment back before deleting the folder, so later tests see the launcher's
    // setting again.
    ~ConfigFolder() override {
        if (old_) {
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        std::filesystem::remove_all(dir_);
    }
    // Writes bytes exactly as given, at the path settings_file_path resolves to under this folder.
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    void write_raw(const std::string& text) {
        std::filesystem::create_directories(dir_ + "/qolm-zarno");
        std::ofstream(dir_ + "/qolm-zarno/settings", std::ios::binary) << text;
    }
    std::string dir_;
    std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------
// The text

KeptSettings everything_changed() {
    // Every field differs from its default, so the round trip below tests each key.
    KeptSettings s;
    s.backend = BackendMode::PulseAudio;
    s.device_portaudio = "HDA Intel PCH: ALC892 Analog (hw:0,0)";
    // Contains " = ", a backslash and a newline, all of which the text form must escape to read
    // back.
    s.device_pulseaudio = "alsa_output.pci = \\odd\nname";
    s.block_size = 1024;
    s.custom_mapping = true;
    s.map2 = {7, 2};  // a free map
    s.map4 = {0, 1, 4, 5};
    s.map6 = {2, 3, 4, 5, 6, 7};
    // Beyond 32-bit range, so the header length must round-trip as a 64-bit value.
    s.manual_header = 9000000000LL;
    // Space, non-ASCII characters and a newline in a path.
    s.output_folder = "/home/a b/\u00e9t\u00e9\n/qolm";
    s.dark_look = false;
    s.volume = "0%";
    s.fold_down = false;
    s.calibration_on = false;
    // Trims at both ends of their range, distances at both ends of theirs,
    // fewer distances than trims, and a name that needs escaping.
    s.calibration["alsa_output.pci = \\odd\nname"] = {{-40, 20, -1, 0, 7}, {0, 2000, 1}};
    // No trims but four distances, 2.80, 2.80, 1.60 and 1.60 m.
    s.calibration["pulse"] = {{}, {280, 280, 160, 160}};
    return s;
}

TEST(SettingsText, EveryValueComesBackAsWritten) {
    // Both the defaults and the fully changed settings must parse back equal to what was written.
    for (const KeptSettings& s : {KeptSettings{}, everything_changed()}) {
        const SettingsReading back = parse_settings(settings_text(s));
        // On failure, reports the parser's problem together with the text it rejected.
        ASSERT_TRUE(back.settings) << back.problem << "\n" << settings_text(s);
        EXPECT_EQ(*back.settings, s) << settings_text(s);
    }
}

TEST(SettingsText, DefaultsFileReadsAsWritten) {
    // The exact text of the defaults; version 2 in its first line is what the "newer" damaged case
    // compares against.
    EXPECT_EQ(settings_text(KeptSettings{}),
              "qolm-zarno settings 2\nbackend = portaudio\nblock = 256\nmapping = off\n"
              "map2 = [1,2]\nmap4 = [1,2,3,4]\nmap6 = [1,2,3,4,5,6]\nheader = 0\nlook = dark\n"
              "volume = 100%\nfold = on\ncalibration = on\n");
    KeptSettings room;
    room.calibration["sink a"] = {{-7, 0}, {250, 130}};
    // Entries are numbered from 1 and follow the calibration switch. Worked: trim -7 half steps
    // prints -3.5, and distance 250 cm prints 2.50.
    EXPECT_NE(settings_text(room).find("calibration = on\ncalibration.1.device = sink a\n"
                                       "calibration.1.trim = -3.5,0.0\n"
                                       "calibration.1.distance = 2.50,1.30\n"),
              std::string::npos)
        << settings_text(room);
    // Keys left out keep their defaults; an older or equal version is read.
    const SettingsReading few = parse_settings("qolm-zarno settings 1\nblock = 64\n");
    ASSERT_TRUE(few.settings);
    KeptSettings expected;
    expected.block_size = 64;
    EXPECT_EQ(*few.settings, expected);
    // A file from before calibration was kept reads as it did.
    const SettingsReading old =
        parse_settings("qolm-zarno settings 1\nblock = 64\nfold = on\nvolume = 100%\n");
    ASSERT_TRUE(old.settings) << old.problem;
    EXPECT_EQ(*old.settings, expected);
}

struct DamagedCase {
    const char* name;
    std::string text;
    std::string problem;
};

class DamagedFile : public ConfigFolder, public ::testing::WithParamInterface<DamagedCase> {};

// The parser's problem is checked directly, then the same text goes through the file loader. That
// must keep every default and wrap the problem in its notice.
TEST_P(DamagedFile, DefaultsStayAndOneLineSaysWhy) {
    const DamagedCase& c = GetParam();
    EXPECT_EQ(parse_settings(c.text).problem, c.problem);
    write_raw(c.text);
    const KeptReading read = load_settings_file(settings_file_path());
    EXPECT_EQ(read.settings, KeptSettings{}) << "nothing of a damaged file is put in force";
    EXPECT_EQ(read.notice, "Ignoring the kept settings in " + settings_file_path() + " (" +
                               c.problem + "): the defaults apply");
}

const std::string kHead = "qolm-zarno settings 1\nblock = 512\n";

// Calibration entries that fail as a whole, such as no device or a repeated device, are reported
// by entry number, not by line. Every other problem names the line.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(
        DamagedCase{"empty", "", "line 1: not a qolm-zarno settings file"},
        DamagedCase{"other_file", "[General]\nblock=512\n",
                    "line 1: not a qolm-zarno settings file"},
        DamagedCase{"no_version", "qolm-zarno settings x\n", "line 1: no version number"},
        DamagedCase{"newer", "qolm-zarno settings 3\nblock = 512\nnew = 1\n",
                    "written by a newer version (3)"},
        DamagedCase{"unknown_key", kHead + "colour = red\n", "line 3: unknown setting \"colour\""},
        DamagedCase{"no_equals", kHead + "block 512\n", "line 3: no \"key = value\""},
        DamagedCase{"twice", kHead + "block = 256\n", "line 3: \"block\" given twice"},
        DamagedCase{"block_zero", "qolm-zarno settings 1\nblock = 0\n", "line 2: no block size"},
        DamagedCase{"block_huge", "qolm-zarno settings 1\nblock = 70000\n",
                    "line 2: no block size"},
        DamagedCase{"map_repeats", kHead + "map4 = [1,1,3,4]\n",
                    "line 3: no channel map for 4 channels"},
        DamagedCase{"map_short", kHead + "map6 = [1,2,3,4]\n",
                    "line 3: no channel map for 6 channels"},
        DamagedCase{"header_negative", kHead + "header = -4\n", "line 3: no header length"},
        DamagedCase{"volume_off_step", kHead + "volume = 50%\n", "line 3: no volume step"},
        DamagedCase{"look", kHead + "look = grey\n", "line 3: neither dark nor light"},
        DamagedCase{"mapping", kHead + "mapping = yes\n", "line 3: neither on nor off"},
        DamagedCase{"backend", kHead + "backend = jack\n", "line 3: unknown back end"},
        DamagedCase{"stray_backslash", kHead + "folder = C:\\music\n", "line 3: a stray backslash"},
        DamagedCase{"cut_short", kHead + "map2 = [1,\n", "line 3: no channel map for 2 channels"},
        DamagedCase{"calibration_switch", kHead + "calibration = 1\n",
                    "line 3: neither on nor off"},
        DamagedCase{"trim_too_high", kHead + "calibration.1.trim = 0.0,10.5\n",
                    "line 3: no trims (-20.0 to 10.0 dB in 0.5 dB steps)"},
        DamagedCase{"trim_too_low", kHead + "calibration.1.trim = -20.5\n",
                    "line 3: no trims (-20.0 to 10.0 dB in 0.5 dB steps)"},
        DamagedCase{"trim_off_step", kHead + "calibration.1.trim = 1.2\n",
                    "line 3: no trims (-20.0 to 10.0 dB in 0.5 dB steps)"},
        DamagedCase{"trim_not_a_number", kHead + "calibration.1.trim = loud\n",
                    "line 3: no trims (-20.0 to 10.0 dB in 0.5 dB steps)"},
        DamagedCase{"distance_too_far", kHead + "calibration.1.distance = 20.01\n",
                    "line 3: no distances (0.00 to 20.00 m)"},
        DamagedCase{"distance_negative", kHead + "calibration.1.distance = -1.00\n",
                    "line 3: no distances (0.00 to 20.00 m)"},
        DamagedCase{"distance_empty_entry", kHead + "calibration.1.distance = 1.00,,2.00\n",
                    "line 3: no distances (0.00 to 20.00 m)"},
        DamagedCase{"calibration_no_device", kHead + "calibration.1.trim = 1.0\n",
                    "calibration 1: no device"},
        DamagedCase{"calibration_device_twice",
                    kHead + "calibration.1.device = a\ncalibration.2.device = a\n",
                    "calibration 2: \"a\" given twice"},
        DamagedCase{"calibration_bad_part", kHead + "calibration.1.colour = red\n",
                    "line 3: unknown setting \"calibration.1.colour\""},
        DamagedCase{"calibration_bad_number", kHead + "calibration.x.device = a\n",
                    "line 3: unknown setting \"calibration.x.device\""}),
    [](const auto& row) { return std::string(row.param.name); });

// A missing file gets its own notice, distinct from a damaged one, and still the defaults.
TEST_F(ConfigFolder, MissingFileIsOneLineAndTheDefaults) {
    const KeptReading read = load_settings_file(settings_file_path());
    EXPECT_EQ(read.settings, KeptSettings{});
    EXPECT_EQ(read.notice, "No kept settings in " + settings_file_path() + ": the defaults apply");
    EXPECT_EQ(settings_file_path(), dir_ + "/qolm-zarno/settings");
}

// Both an empty and a relative XDG_CONFIG_HOME are ignored in favour of $HOME/.config; the
// fixture's destructor restores the variable afterwards.
TEST_F(ConfigFolder, PathFallsBackToHomeConfig) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    for (const char* xdg : {"", "relative/dir"}) {
        ::setenv("XDG_CONFIG_HOME", xdg, 1);
        EXPECT_EQ(settings_file_path(), std::string(home) + "/.config/qolm-zarno/settings") << xdg;
    }
}

// ---------------------------------------------------------------------------
// Save, then a new start

struct KeptCase {
    const char* name;
    // With the box ticked, Save must restart; the test's restarter stands in for that step.
    bool switch_backend;  // Save also ticks the back-end box (a restart)
};

class SaveAndRestart : public ConfigFolder, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(SaveAndRestart, ValuesInForceAtSaveAreInForceAtTheNextStart) {
    test::FakeAudioBackend devices;
    devices.listed = test::devices_with_outputs({2, 8, 6, 4});
    devices.default_index = 1;
    struct Replaced {};
    // The second callback throws Replaced, so a restart ends the try block and lands in the catch
    // below instead of replacing the process.
    Restarter restarter{[] {}, [](const std::vector<std::string>&) { throw Replaced{}; }};
    ConsoleCapture console{false};

    // Declared outside the block so the settings read after Save outlive the save-time ui and ctx.
    KeptSettings at_save;
    {
        test::RecordingUiBridge ui;
        AppContext ctx{ui};
        ctx.restart_args = {"/usr/bin/qolm-zarno"};
        // The fake back end names device 2 "device 2", and that name is what gets saved.
        ctx.output.devicechoice = 2;
        ctx.output.customdir = "/music/out";
        ctx.controls.chanmapper = 1;
        ctx.controls.blockvariable = 1024;
        ctx.controls.varvolume = "40%";
        ctx.ombrelvar = 0;  // light
        ctx.controls.backendvar = GetParam().switch_backend ? 1 : 0;
        // Trims of -3.0, 0.0 and 10.0 dB, and distances of 3.00 and 1.80 m, in half-dB and
        // centimetre units.
        ctx.output.calibration.set("device 2", {{-6, 0, 20}, {300, 180}});
        ctx.output.calibration.set_on(false);
        try {
            // The maps are written from 1 and stored from 0. "[1,2,5,6]" becomes channelset {0, 1,
            // 4, 5}, "[3,4]" becomes channelset1 {2, 3}, and "44" becomes the header length.
            channelchange(ctx, devices, "[1,2,5,6]", "[2,1,4,3,6,5]", "[3,4]", "44", restarter);
            // Reached only when Save returns; in the switch case that means the restart did not
            // happen.
            EXPECT_FALSE(GetParam().switch_backend) << "a switch restarts";
        } catch (const Replaced&) {
            EXPECT_TRUE(GetParam().switch_backend);
        }
        // An empty notice shows the file exists and parsed cleanly.
        const KeptReading read = load_settings_file(settings_file_path());
        EXPECT_EQ(read.notice, "");
        at_save = read.settings;
    }
    // The next start, as start-up does it.
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    // The back end is chosen from the file before the rest is put in force, as at start-up.
    ctx.mode = at_save.backend;
    put_in_force(ctx, at_save);
    // The fake back end is told the mode in force before the kept device is looked up.
    devices.backend_mode = ctx.mode;
    restore_kept_device(ctx, devices, at_save);

    EXPECT_EQ(ctx.mode,
              GetParam().switch_backend ? BackendMode::PulseAudio : BackendMode::PortAudio);
    EXPECT_EQ(at_save.device_portaudio, "device 2");
    // A PortAudio device name means nothing to the PulseAudio back end.
    EXPECT_EQ(ctx.output.devicechoice.load(),
              GetParam().switch_backend ? OutputSettings::kNoDevice : 2);
    // The saved mapping switch turns the mapping back on.
    EXPECT_TRUE(ctx.output.chanmapper2.load());
    EXPECT_EQ(ctx.controls.chanmapper.load(), 1);
    EXPECT_EQ(ctx.output.manualheader.load(), 44);
    EXPECT_EQ(ctx.controls.blockvariable.load(), 1024);
    EXPECT_EQ(ctx.output.channelset1, (std::vector<int>{2, 3}));
    EXPECT_EQ(ctx.output.channelset, (std::vector<int>{0, 1, 4, 5}));
    EXPECT_EQ(ctx.output.channelset3, (std::vector<int>{1, 0, 3, 2, 5, 4}));
    EXPECT_EQ(ctx.controls.variablechannel3, "[2,1,4,3,6,5]");
    EXPECT_EQ(ctx.output.customdir1, "/music/out");
    EXPECT_EQ(ctx.controls.varvolume, "40%");
    // "40%" becomes the playback factor 0.4.
    EXPECT_DOUBLE_EQ(ctx.playback.volumevar.load(), 0.4);
    // ombrelvar 0 at Save is kept as the light look.
    EXPECT_FALSE(at_save.dark_look);
    // The calibration is kept per device, whichever back end plays next.
    EXPECT_EQ(ctx.output.calibration.get("device 2"), (DeviceCalibration{{-6, 0, 20}, {300, 180}}));
    // A device with no kept calibration reads back as an empty DeviceCalibration.
    EXPECT_EQ(ctx.output.calibration.get("device 1"), DeviceCalibration{});
    EXPECT_FALSE(ctx.output.calibration.on());
}

INSTANTIATE_TEST_SUITE_P(Restarts, SaveAndRestart,
                         ::testing::Values(KeptCase{"plain_restart", false},
                                           KeptCase{"backend_switch", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Save in PortAudio mode rewrites only that mode's device name; the PulseAudio name read from the
// existing file is carried over.
TEST_F(ConfigFolder, SaveInOneModeKeepsTheOtherModesDevice) {
    KeptSettings before;
    before.device_pulseaudio = "sink-b";
    write_settings_file(settings_file_path(), before);
    test::FakeAudioBackend devices;
    devices.listed = test::devices_with_outputs({2, 8});
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ctx.output.devicechoice = 1;
    ConsoleCapture console{false};
    keep_settings(ctx, devices, BackendMode::PortAudio);
    const KeptSettings after = load_settings_file(settings_file_path()).settings;
    EXPECT_EQ(after.device_pulseaudio, "sink-b");
    EXPECT_EQ(after.device_portaudio, "device 1");
    // gtest builds the streamed message only when the check fails, so front() is called only on a
    // non-empty list.
    EXPECT_TRUE(console.lines().empty()) << console.lines().front();
}

// Only the calibration map is replaced, and replaced whole: the block size in force, 64, is not
// written, and the "gone" entry disappears.
TEST_F(ConfigFolder, KeptCalibrationChangesOnlyTheCalibration) {
    KeptSettings before;
    before.block_size = 4096;
    // One trim step of 2, that is 1.0 dB, and no distances.
    before.calibration["gone"] = {{2}, {}};
    write_settings_file(settings_file_path(), before);
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ctx.controls.blockvariable = 64;  // in force, not saved: not written
    ctx.output.calibration.set("sink", {{-3}, {120, 0}});
    keep_calibration(ctx);
    KeptSettings expected = before;
    expected.calibration = {{"sink", {{-3}, {120, 0}}}};
    EXPECT_EQ(load_settings_file(settings_file_path()).settings, expected);
}

struct DeviceCase {
    const char* name;
    BackendMode mode;
    std::string kept;
    // The usual choice is left in place, and it is unset here.
    int choice;  // devicechoice after, kNoDevice when the usual choice stays
    std::vector<std::string> lines;
};

class KeptDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(KeptDevice, FoundByNameOrTheUsualChoiceWithOneLine) {
    const DeviceCase& c = GetParam();
    test::FakeAudioBackend devices;
    devices.backend_mode = c.mode;
    devices.listed = test::devices_with_outputs({2, 6, 8});
    devices.default_index = 0;
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ctx.mode = c.mode;
    KeptSettings kept;
    (c.mode == BackendMode::PulseAudio ? kept.device_pulseaudio : kept.device_portaudio) = c.kept;
    ConsoleCapture console{false};
    restore_kept_device(ctx, devices, kept);
    EXPECT_EQ(ctx.output.devicechoice.load(), c.choice);
    EXPECT_EQ(console.lines(), c.lines);
    // For a device found in PortAudio mode, both labels show it: device 1 with 6 outputs in
    // portaudio_present.
    if (c.choice >= 0 && c.mode == BackendMode::PortAudio) {
        EXPECT_EQ(ui.text("labelsoundcard"),
                  "Sound card in use:\ndevice 1, Max output channels: 6");
        EXPECT_EQ(ui.text("chanlabel3"), "6");
    }
}

// The fake back end names its devices "device N" in either mode, so "device 2" is found under
// PulseAudio too. An unknown name prints one line and leaves the choice unset, and an empty name
// prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Devices, KeptDevice,
    ::testing::Values(
        DeviceCase{"portaudio_present", BackendMode::PortAudio, "device 1", 1, {}},
        DeviceCase{"pulseaudio_present", BackendMode::PulseAudio, "device 2", 2, {}},
        DeviceCase{"none_kept", BackendMode::PortAudio, "", OutputSettings::kNoDevice, {}},
        DeviceCase{"absent",
                   BackendMode::PulseAudio,
                   "unplugged",
                   OutputSettings::kNoDevice,
                   {"The kept device \"unplugged\" is absent: the usual device choice applies"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz
