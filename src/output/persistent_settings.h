#pragma once
// The settings that last across starts: what "Save settings" (and the
// Speakers window's Apply, which presses it) puts in force is written to
// `$XDG_CONFIG_HOME/qolm-zarno/settings` (or ~/.config when the variable is
// unset) and put in force again at the next start, and at the new run that
// the back-end switch starts.
//
// The file is plain text, one "key = value" per line after a first line that
// names its version:
//
//     qolm-zarno settings 2
//     backend = pulseaudio
//     device.portaudio = pulse
//     block = 512
//     mapping = on
//     map2 = [1,2]
//     ...
//     calibration = on
//     calibration.1.device = alsa_output.pci-0000_00_1f.3.analog-surround-51
//     calibration.1.trim = 0.0,0.0,-3.0,-3.0
//     calibration.1.distance = 2.80,2.80,1.60,1.60
//
// Calibration is kept per device: numbered entries of a device name (as the
// device keys are written), its trims in dB and its distances in metres, one
// per output from output 1. Version 1 files, written before calibration was
// kept, are read as they are.
//
// Values run to the end of the line; a backslash and a line break inside one
// are written "\\" and "\n". Keys may come in any order and may be left out
// (their defaults stay). A file that cannot be read whole (an unknown key, a
// bad value, a key given twice, a wrong first line) is ignored whole, so a
// half-understood file never puts half its values in force. A later version
// of the program writes a higher number, which this one ignores.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/backend_mode.h"
#include "output/calibration.h"

namespace qz {

struct AppContext;
class AudioBackend;

inline constexpr int kSettingsVersion = 2;

struct KeptSettings {
    BackendMode backend = BackendMode::PortAudio;
    // The chosen output of each back end, by its name; empty when none was
    // chosen (the usual choice applies).
    std::string device_portaudio;
    std::string device_pulseaudio;
    int block_size = 256;
    bool custom_mapping = false;
    std::vector<int> map2{0, 1};
    std::vector<int> map4{0, 1, 2, 3};
    std::vector<int> map6{0, 1, 2, 3, 4, 5};
    long long manual_header = 0;
    std::string output_folder;
    bool dark_look = true;
    std::string volume = "100%";
    bool fold_down = true;
    bool calibration_on = true;
    // By device name; a device with no entry plays uncalibrated.
    std::map<std::string, DeviceCalibration> calibration;

    bool operator==(const KeptSettings&) const = default;
};

// The file's text.
std::string settings_text(const KeptSettings& settings);

// The settings a text holds, or why it is ignored ("line 3: ...", "written by
// a newer version (2)").
struct SettingsReading {
    std::optional<KeptSettings> settings;
    std::string problem;
};
SettingsReading parse_settings(const std::string& text);

// `$XDG_CONFIG_HOME/qolm-zarno/settings`, with ~/.config in place of an unset
// or empty (or relative, which the base-directory rules tell to ignore)
// variable. Empty when neither is known.
std::string settings_file_path();

// Writes atomically, making the folder first. Throws with the reason.
void write_settings_file(const std::string& path, const KeptSettings& settings);

// The settings kept in `path`. A missing, unreadable, damaged or newer file
// gives the defaults and the one line that says so (`notice`, empty when the
// file was read); start-up prints it once the back end is loaded.
struct KeptReading {
    KeptSettings settings;
    std::string notice;
};
KeptReading load_settings_file(const std::string& path);

// Puts kept values in force in the context (everything but the back end,
// which decides the start itself, the look, which start-up applies, and the
// device, which waits for the device list: restore_kept_device).
void put_in_force(AppContext& ctx, const KeptSettings& settings);

// The kept device of the mode in use, looked up by name in the back end's
// list: it becomes the device choice, as Save would put it in force, and the
// device labels show it. A name the list does not hold leaves the usual
// choice, with one line. Nothing for an empty name.
void restore_kept_device(AppContext& ctx, AudioBackend& backend, const KeptSettings& settings);

// The values in force now, over `base` (what the file held: the other back
// end's device stays as it was). `backend_wanted` is the mode the back-end
// box asks for.
KeptSettings settings_in_force(const AppContext& ctx, AudioBackend& backend, KeptSettings base,
                               BackendMode backend_wanted);

// Writes the calibration in force over what the file holds (the Speakers
// window keeps each change as it is made). A failure is one line.
void keep_calibration(const AppContext& ctx);
// The same without the device, which takes listing the back end's outputs.
KeptSettings values_in_force(const AppContext& ctx, KeptSettings base, BackendMode backend_wanted);

// What Save does with them: reads the file for what is not in force here,
// writes the values in force. A failure is one line; Save goes on.
void keep_settings(const AppContext& ctx, AudioBackend& backend, BackendMode backend_wanted);

// The same in two halves, since listing the outputs may wait for a sound
// server that does not answer: the values read where they live (the
// window's thread), then the work that lists the device and writes the file,
// for a worker.
struct KeptValues {
    std::string path;
    KeptSettings settings;  // all but the device
    int chosen = -1;        // the device choice, by position
    BackendMode mode = BackendMode::PortAudio;
};
KeptValues kept_values(const AppContext& ctx, BackendMode backend_wanted);
std::function<void()> keep_settings_listed(KeptValues values, AudioBackend& backend);

}  // namespace qz
