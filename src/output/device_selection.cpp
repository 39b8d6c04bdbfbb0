/*
 * Turns the back end's device or sink lists into the texts of `labelsoundcard` and `chanlabel3`
 * and the numbered entries of the device dialog. At start-up, startup_device_step may pick a
 * device and sets the first label texts. The dialog shows the entries from device_entries; on
 * Submit, devicesubmit reads the entry's number back through entry_index, stores it in
 * `devicechoice` and relabels. show_current_device rebuilds `labelsoundcard` from the stored
 * choice. A failing list is printed by report_list_failure, and the labels then show a "none"
 * text.
 */
#include "output/device_selection.h"

#include <cctype>
#include <exception>
#include <limits>
#include <string>

#include "base/console.h"
#include "base/context.h"

namespace qz {
namespace {

// The trailing newline puts the device text on its own line under the heading.
constexpr const char* kSoundCardPrefix = "Sound card in use:\n";

// What the labels show for an index that names no device or sink (the list
// changed since the dialog opened, or there is no device at all).
std::string missing_device(int index) {
    // Shows 1-based numbers, as the dialog does: index 4 gives "none (no device number 5)", and -1
    // gives "none".
    if (index < 0) return "none";
    return "none (no device number " + std::to_string(index + 1) + ")";
}

// `chanlabel3` in PortAudio mode: the count, or the red warning below one.
// `colour` is the ordinary colour to set, or empty to leave the theme's.
void show_count(AppContext& ctx, int count, const char* colour) {
    // A count of 0 also arrives here when no device was found, so a missing device gets the red
    // warning too.
    if (count < 1) {
        ctx.ui->set_text("chanlabel3", channel_count_warning(count));
        ctx.ui->set_colour("chanlabel3", kWarningColour);
        return;
    }
    ctx.ui->set_text("chanlabel3", std::to_string(count));
    if (colour) ctx.ui->set_colour("chanlabel3", colour);
}

const OutputInfo* device_at(const std::vector<OutputInfo>& devices, int index) {
    // Rejects -1 (no default device) and indices from a list that has since shrunk.
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
    return &devices[static_cast<std::size_t>(index)];
}

void report_list_failure(const std::exception& e) {
    console_line("Cannot list the audio devices");
    console_line(e.what());
}

// What PulseAudio mode shows for a sink: the description with its channel
// count, as the back end words it.
std::vector<std::string> sink_descriptions(AudioBackend& backend) {
    std::vector<std::string> out;
    for (const OutputInfo& sink : backend.outputs()) out.push_back(sink.description);
    return out;
}

std::string default_sink_description(AudioBackend& backend) {
    const std::vector<OutputInfo> sinks = backend.outputs();
    // at() throws std::out_of_range when default_output() is -1 or past the end. Every caller
    // catches std::exception and treats this like a failed listing.
    return sinks.at(static_cast<std::size_t>(backend.default_output())).description;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::string device_line(const OutputInfo& device) {
    return device.name + ", Max output channels: " + std::to_string(device.channels);
}

std::string channel_count_warning(int count) {
    return std::to_string(count) +
           "\n(Click 'Change audio device' in Settings tab, or check Enable PulseAudio)";
}

// ---------------------------------------------------------------------------
// Start-up

std::optional<DevicePick> startup_pick(const std::vector<OutputInfo>& devices, int default_device) {
    // PortAudio's default stays the device when it has at least 4 outputs.
    if (const OutputInfo* d = device_at(devices, default_device); d && d->channels >= 4) {
        return DevicePick{default_device, "passing initial change of audio device"};
    }
    // The first device with at least `wanted` outputs, by index.
    const auto first_with = [&devices](int wanted) -> std::optional<int> {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].channels >= wanted) return static_cast<int>(i);
        }
        return std::nullopt;
    };
    // With channel counts {2, 8, 4} and default 0, device 0 has too few outputs, so this picks
    // index 1. If every device has fewer than 2 outputs, no pick is made.
    if (const std::optional<int> d = first_with(4)) {
        return DevicePick{*d, "4 output device found. setting new audio device"};
    }
    if (const std::optional<int> d = first_with(2)) {
        return DevicePick{*d, "2 output device found. setting new audio device"};
    }
    return std::nullopt;
}

bool startup_pick_applies() {
#if defined(__linux__)
    return false;
#else
    return true;
#endif
}

void startup_device_step(AppContext& ctx, AudioBackend& backend, bool run_pick) {
    // In PulseAudio mode both labels show the default sink, and `default_device` is left
    // unchanged.
    if (ctx.mode == BackendMode::PulseAudio) {
        std::string description;
        try {
            description = default_sink_description(backend);
        } catch (const std::exception& e) {
            report_list_failure(e);
            description = missing_device(-1);
        }
        ctx.ui->set_text("labelsoundcard", kSoundCardPrefix + description);
        ctx.ui->set_text("chanlabel3", description);
        return;
    }

    std::vector<OutputInfo> list;
    int device = -1;
    // On failure the list stays empty and the device stays -1. The pick then finds nothing, and
    // the labels show "none" with the count warning for 0.
    try {
        list = backend.outputs();
        device = backend.default_output();
    } catch (const std::exception& e) {
        report_list_failure(e);
    }
    if (run_pick) {
        if (const std::optional<DevicePick> pick = startup_pick(list, device)) {
            console_line(pick->line);
            device = pick->device;
        }
    }
    // Only a real index overwrites the stored default. With -1, any earlier value stays.
    if (device >= 0) ctx.output.default_device = device;

    const OutputInfo* d = device_at(list, device);
    ctx.ui->set_text("labelsoundcard",
                     kSoundCardPrefix + (d ? device_line(*d) : missing_device(device)));
    // The ordinary colour is the theme's, so it follows later theme toggles.
    show_count(ctx, d ? d->channels : 0, nullptr);
}

// ---------------------------------------------------------------------------
// The dialog and Submit

std::vector<std::string> device_entries(AppContext& ctx, AudioBackend& backend) {
    std::vector<std::string> entries;
    int number = 1;
    // Numbering starts at 1 in both modes. A listing failure propagates to the caller uncaught.
    if (ctx.mode == BackendMode::PulseAudio) {
        for (const std::string& d : sink_descriptions(backend)) {
            entries.push_back(std::to_string(number++) + ". " + d);
        }
    } else {
        for (const OutputInfo& d : backend.outputs()) {
            entries.push_back(std::to_string(number++) + ". " + device_line(d));
        }
    }
    return entries;
}

std::optional<int> entry_index(const std::string& entry) {
    long long number = 0;
    std::size_t i = 0;
    // "12. Speakers" gives 12 and so index 11. The check runs after each digit, so the long long
    // cannot overflow before it stops.
    for (; i < entry.size() && std::isdigit(static_cast<unsigned char>(entry[i])); ++i) {
        number = number * 10 + (entry[i] - '0');
        if (number > std::numeric_limits<int>::max()) return std::nullopt;
    }
    // Text with no leading digit (such as "listing..." or a failure line) and the entry "0" give
    // no index.
    if (i == 0 || number == 0) return std::nullopt;
    return static_cast<int>(number - 1);
}

void devicesubmit(AppContext& ctx, AudioBackend& backend, const std::string& choice) {
    const std::optional<int> index = entry_index(choice);
    if (!index) {
        // Entries are always numbered; anything else is no selection.
        console_line("Please select");
        return;
    }
    // The choice is stored before the back end is asked. If the listing then fails, the choice
    // stays but the labels keep their old text.
    ctx.output.devicechoice = *index;
    console_line("device choice " + std::to_string(*index));

    try {
        if (ctx.mode == BackendMode::PulseAudio) {
            const std::vector<std::string> sinks = sink_descriptions(backend);
            // A sink list that shrank since the dialog opened shows the "none (no device number
            // N)" text.
            const std::string text = static_cast<std::size_t>(*index) < sinks.size()
                                         ? sinks[static_cast<std::size_t>(*index)]
                                         : missing_device(*index);
            ctx.ui->set_text("labelsoundcard", kSoundCardPrefix + text);
            ctx.ui->set_text("chanlabel3", text);
            return;
        }
        const std::vector<OutputInfo> list = backend.outputs();
        const OutputInfo* d = device_at(list, *index);
        ctx.ui->set_text("labelsoundcard",
                         kSoundCardPrefix + (d ? device_line(*d) : missing_device(*index)));
        // Fixed on the label: a later theme toggle leaves this colour.
        show_count(ctx, d ? d->channels : 0, ctx.ombrelvar == 1 ? "white" : "black");
    } catch (const std::exception& e) {
        report_list_failure(e);
    }
}

void show_current_device(AppContext& ctx, AudioBackend& backend) {
    // Falls back in order: the dialog's choice, then the start-up default, then the back end's
    // default. In PulseAudio mode, no choice means the default sink.
    const int chosen = ctx.output.devicechoice.load();
    std::string text;
    try {
        if (ctx.mode == BackendMode::PulseAudio) {
            if (chosen == OutputSettings::kNoDevice) {
                text = default_sink_description(backend);
            } else {
                const std::vector<std::string> sinks = sink_descriptions(backend);
                text = static_cast<std::size_t>(chosen) < sinks.size()
                           ? sinks[static_cast<std::size_t>(chosen)]
                           : missing_device(chosen);
            }
        } else {
            int device = chosen;
            if (device == OutputSettings::kNoDevice) device = ctx.output.default_device.load();
            // The back end's default may be -1 as well, which leads to the "none" text through
            // device_at.
            if (device < 0) device = backend.default_output();
            const std::vector<OutputInfo> list = backend.outputs();
            const OutputInfo* d = device_at(list, device);
            text = d ? device_line(*d) : missing_device(device);
        }
    } catch (const std::exception& e) {
        report_list_failure(e);
        // Only `labelsoundcard` is updated here; `chanlabel3` keeps whatever it showed.
        text = missing_device(-1);
    }
    ctx.ui->set_text("labelsoundcard", kSoundCardPrefix + text);
}

}  // namespace qz
