#pragma once
// Which output device the program sounds on, as the user sees and chooses it:
// the start-up device step (with its pick off Linux), the texts of the two
// device labels (`labelsoundcard`, `chanlabel3`), the entries of the device
// dialog and its Submit handler `devicesubmit`.
//
// Everything here runs on the UI thread. The device and sink lists come from
// the back end in use, asked afresh at every use and never cached; tests pass
// a fake back end. The texts follow the program's mode (ctx.mode): in
// PortAudio mode a device's name and output count, in PulseAudio mode the
// sink's description.

#include <optional>
#include <string>
#include <vector>

#include "output/audio_backend.h"

namespace qz {

struct AppContext;

// "<name>, Max output channels: <count>".
std::string device_line(const OutputInfo& device);

// The red text `chanlabel3` shows for a device with fewer than one output.
std::string channel_count_warning(int count);
inline constexpr const char* kWarningColour = "red";

// The start-up device pick: the device that becomes the program's default
// device and the line to print, or nothing (no line, no change). `devices`
// in index order (a device's index is its position); `default_device`
// PortAudio's default output device, or -1 when there is none.
struct DevicePick {
    int device = -1;
    std::string line;
};
std::optional<DevicePick> startup_pick(const std::vector<OutputInfo>& devices, int default_device);

// Whether the start-up device pick runs on this platform (not on Linux).
bool startup_pick_applies();

// The start-up device step: in PortAudio mode with `run_pick` the pick, then
// the first texts of `labelsoundcard` and `chanlabel3`. Sets the program's
// default device in PortAudio mode. A back end that cannot list its devices
// is reported on the console and the labels say that no device was found.
void startup_device_step(AppContext& ctx, AudioBackend& backend, bool run_pick);

// The entries of the device dialog, numbered from 1: "1. <device line>" or
// "1. <sink description>". Throws when the back end cannot list them.
std::vector<std::string> device_entries(AppContext& ctx, AudioBackend& backend);

// The device index an entry stands for: the number formed by all the digits
// at its start, minus one. Nothing when the text starts with no digit or the
// number is too large to be an index.
std::optional<int> entry_index(const std::string& entry);

// Submit of the device dialog with the selected entry's text: sets
// `devicechoice`, prints "device choice <index>" and shows the device on both
// labels.
void devicesubmit(AppContext& ctx, AudioBackend& backend, const std::string& choice);

// `labelsoundcard` from the current output device ("Save settings").
void show_current_device(AppContext& ctx, AudioBackend& backend);

}  // namespace qz
