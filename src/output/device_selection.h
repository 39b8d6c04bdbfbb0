#pragma once
// Which output device the program sounds on, as the user sees and chooses it:
// the start-up device step (with its pick off Linux), the texts of the two
// device labels (`labelsoundcard`, `chanlabel3`), the entries of the device
// dialog and its Submit handler `devicesubmit`.
//
// Everything here runs on the UI thread. The device and sink lists come from
// an OutputDevices source, asked afresh at every use and never cached; the
// program uses the live back ends, tests a fake list.

#include <optional>
#include <string>
#include <vector>

#include "output/portaudio_backend.h"

namespace qz {

struct AppContext;
class AudioBackend;

// The device and sink lists as the two back ends report them. Every call asks
// afresh; a failure is thrown with the library's own text.
class OutputDevices {
  public:
    virtual ~OutputDevices() = default;
    // PortAudio's devices in index order, input-only ones included.
    virtual std::vector<PaDeviceSummary> portaudio_devices() = 0;
    // PortAudio's default output device.
    virtual int portaudio_default_output() = 0;
    // The PulseAudio sinks' descriptions (name and channel count), in the
    // library's order, and the default sink's.
    virtual std::vector<std::string> sink_descriptions() = 0;
    virtual std::string default_sink_description() = 0;
};

// The back end in use; may be null when none is loaded.
class LiveOutputDevices : public OutputDevices {
  public:
    explicit LiveOutputDevices(AudioBackend* backend) : backend_(backend) {}
    std::vector<PaDeviceSummary> portaudio_devices() override;
    int portaudio_default_output() override;
    std::vector<std::string> sink_descriptions() override;
    std::string default_sink_description() override;

  private:
    AudioBackend& pulse();
    AudioBackend* backend_;
};

// "<name>, Max output channels: <count>".
std::string device_line(const PaDeviceSummary& device);

// The red text `chanlabel3` shows for a device with fewer than one output.
std::string channel_count_warning(int count);
inline constexpr const char* kWarningColour = "red";

// The start-up device pick: the device that becomes the program's default
// device and the line to print, or nothing (no line, no change). `devices`
// in index order; `default_device` PortAudio's default output device, or -1
// when there is none.
struct DevicePick {
    int device = -1;
    std::string line;
};
std::optional<DevicePick> startup_pick(const std::vector<PaDeviceSummary>& devices,
                                       int default_device);

// Whether the start-up device pick runs on this platform (not on Linux).
bool startup_pick_applies();

// The start-up device step: in PortAudio mode with `run_pick` the pick, then
// the first texts of `labelsoundcard` and `chanlabel3`. Sets the program's
// default device in PortAudio mode. A back end that cannot list its devices
// is reported on the console and the labels say that no device was found.
void startup_device_step(AppContext& ctx, OutputDevices& devices, bool run_pick);

// The entries of the device dialog, numbered from 1: "1. <device line>" or
// "1. <sink description>". Throws when the back end cannot list them.
std::vector<std::string> device_entries(AppContext& ctx, OutputDevices& devices);

// The device index an entry stands for: the number formed by all the digits
// at its start, minus one. Nothing when the text starts with no digit or the
// number is too large to be an index.
std::optional<int> entry_index(const std::string& entry);

// Submit of the device dialog with the selected entry's text: sets
// `devicechoice`, prints "device choice <index>" and shows the device on both
// labels.
void devicesubmit(AppContext& ctx, OutputDevices& devices, const std::string& choice);

// `labelsoundcard` from the current output device ("Save settings").
void show_current_device(AppContext& ctx, OutputDevices& devices);

}  // namespace qz
