/*
 * Reads and writes the kept settings file: a first line of a fixed prefix and a version number,
 * then one "key = value" line per setting. settings_text turns KeptSettings into that text and
 * parse_settings reads it back, refusing the whole file at its first bad, unknown or repeated key.
 * Numbered calibration lines are gathered per number and joined by device name at the end. At
 * start, load_settings_file and put_in_force move a file's values into the AppContext.
 * values_in_force reads them back out, over the file's own values. kept_values and
 * keep_settings_listed split a save into gathering on the caller's thread and naming the device
 * and writing later, with those writes serialized by one mutex.
 */
#include "output/persistent_settings.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

#include "base/console.h"
#include "base/context.h"
#include "format/atomic_file.h"
#include "output/audio_backend.h"
#include "output/device_selection.h"
#include "output/settings_save.h"
#include "playback/playback_control.h"

namespace qz {
namespace {

// parse_settings accepts a first line only when it starts with this prefix followed directly by a
// whole version number.
constexpr const char* kFirstLinePrefix = "qolm-zarno settings ";
// read_file checks this after each 4 KiB piece is appended, so it refuses any file larger than 1
// MiB.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Only backslash and newline are escaped, which keeps every value on its one line. For example,
// the name a\b is written a\\b.
std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        if (value[i] == '\\') {
            out += '\\';
        } else if (value[i] == 'n') {
            out += '\n';
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Accepts plain decimal digits only, with no sign, spaces or empty text. The number must lie in
// low..high inclusive.
std::optional<long long> whole_number(const std::string& text, long long low, long long high) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Only the exact lowercase words count.
std::optional<bool> on_off(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

// These six steps are the only volumes read from or kept in the file. values_in_force keeps the
// file's volume when the control holds anything else.
bool known_volume(const std::string& text) {
    for (const char* v : {"100%", "80%", "60%", "40%", "20%", "0%"}) {
        if (text == v) return true;
    }
    return false;
}

// "-3.5" (half decibels from -20.0 to +10.0), "2.50" (centimetres up to
// 20.00 m): the forms the file is written in, nothing looser.
std::optional<int> fixed_point(const std::string& text, int decimals, bool sign) {
    std::size_t i = 0;
    bool negative = false;
    // A sign, + or -, is read only when `sign` is set.
    if (sign && i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t dot = text.find('.', i);
    // There must be a dot with 1 to 3 digits before it and exactly `decimals` digits after it.
    // With decimals 1, "-3.5" passes while "3.50" and "1234.0" fail.
    if (dot == std::string::npos || dot == i || dot - i > 3 ||
        text.size() - dot - 1 != static_cast<std::size_t>(decimals)) {
        return std::nullopt;
    }
    // Digits on both sides of the dot join into one integer. "-3.5" gives -35 tenths, and "2.50"
    // gives 250 hundredths, that is centimetres.
    int value = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (k == dot) continue;
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
        value = value * 10 + (text[k] - '0');
    }
    return negative ? -value : value;
}

// Reads a comma-separated list entry by entry. An empty text, an empty entry as in "1.0,,2.0", or
// any bad entry refuses the whole list.
std::optional<std::vector<int>> step_list(const std::string& text, bool trims) {
    std::vector<int> out;
    std::size_t start = 0;
    // The `<=` runs once more after the last comma, so a trailing comma gives an empty piece and
    // the list fails.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::optional<int> v =
            fixed_point(text.substr(start, comma - start), trims ? 1 : 2, trims);
        if (!v) return std::nullopt;
        if (trims) {
            // Tenths of a decibel, on the half-decibel steps.
            if (*v % 5 != 0 || *v / 5 < kTrimLowHalfDb || *v / 5 > kTrimHighHalfDb) {
                return std::nullopt;
            }
            out.push_back(*v / 5);
        } else {
            // Distances are whole centimetres from 0 to kDistanceHighCm.
            if (*v < 0 || *v > kDistanceHighCm) return std::nullopt;
            out.push_back(*v);
        }
        // One entry more than kCalibratedOutputs refuses the list.
        if (out.size() > static_cast<std::size_t>(kCalibratedOutputs)) return std::nullopt;
        start = comma + 1;
    }
    return out;
}

// What trim_text and distance_text give must be what step_list accepts, or a file written here is
// refused when it is read.
std::string step_list_text(const std::vector<int>& values, bool trims) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += trims ? trim_text(values[i]) : distance_text(values[i]);
    }
    return out;
}

// The numbered calibration entries as they are read, joined up at the end.
struct CalibrationEntry {
    // Stays empty until this number's "device" line is read. parse_settings refuses an entry that
    // ends without one.
    std::optional<std::string> device;
    DeviceCalibration values;
};
using CalibrationEntries = std::map<long long, CalibrationEntry>;

// "calibration.N.part": the reason it is refused, or empty.
std::string take_calibration(CalibrationEntries& entries, const std::string& key,
                             const std::string& value) {
    // parse_settings sends only keys starting with "calibration." here, so the rest is "N.part"
    // with N from 1 to 999. "calibration.2.trim" gives n 2 and part "trim", while
    // "calibration.trim" and "calibration.0.trim" are unknown settings.
    const std::string rest = key.substr(std::strlen("calibration."));
    const std::size_t dot = rest.find('.');
    const std::optional<long long> n =
        dot == std::string::npos ? std::nullopt : whole_number(rest.substr(0, dot), 1, 999);
    const std::string part = dot == std::string::npos ? "" : rest.substr(dot + 1);
    if (!n || (part != "device" && part != "trim" && part != "distance")) {
        return "unknown setting \"" + key + "\"";
    }
    // The entry is made at its first mention, so an entry's device, trim and distance lines may
    // come in any order and are joined by number.
    CalibrationEntry& e = entries[*n];
    if (part == "device") {
        const std::optional<std::string> text = unescaped(value);
        // Unlike device.portaudio, a calibration device must have a non-empty name.
        if (!text || text->empty()) return "no device name";
        e.device = *text;
        return {};
    }
    const std::optional<std::vector<int>> list = step_list(value, part == "trim");
    if (!list) {
        return part == "trim" ? "no trims (-20.0 to 10.0 dB in 0.5 dB steps)"
                              : "no distances (0.00 to 20.00 m)";
    }
    (part == "trim" ? e.values.trim_half_db : e.values.distance_cm) = *list;
    return {};
}

// One line's value into `s`; the reason it is refused otherwise.
std::string take_value(KeptSettings& s, const std::string& key, const std::string& value) {
    // channel_map_from_menu reads the menu text for that channel count. On failure the field keeps
    // its value and the reason is returned.
    const auto map_of = [&](int channels, std::vector<int>& into) -> std::string {
        const std::optional<std::vector<int>> map = channel_map_from_menu(channels, value);
        if (!map) return "no channel map for " + std::to_string(channels) + " channels";
        into = *map;
        return {};
    };
    if (key == "backend") {
        if (value == "portaudio") {
            s.backend = BackendMode::PortAudio;
        } else if (value == "pulseaudio") {
            s.backend = BackendMode::PulseAudio;
        } else {
            return "unknown back end";
        }
        return {};
    }
    // These three take any escaped text, empty included.
    if (key == "device.portaudio" || key == "device.pulseaudio" || key == "folder") {
        const std::optional<std::string> text = unescaped(value);
        if (!text) return "a stray backslash";
        (key == "folder"             ? s.output_folder
         : key == "device.portaudio" ? s.device_portaudio
                                     : s.device_pulseaudio) = *text;
        return {};
    }
    if (key == "block") {
        // Block sizes from 1 to 65536.
        const std::optional<long long> n = whole_number(value, 1, 1 << 16);
        if (!n) return "no block size";
        s.block_size = static_cast<int>(*n);
        return {};
    }
    if (key == "fold") {
        const std::optional<bool> b = on_off(value);
        if (!b) return "neither on nor off";
        s.fold_down = *b;
        return {};
    }
    // Two yes/no settings share this path. "look" takes dark or light, "mapping" takes on or off,
    // and dark and on both mean true.
    if (key == "mapping" || key == "look") {
        const std::optional<bool> b = key == "look"
                                          ? (value == "dark"    ? std::optional<bool>(true)
                                             : value == "light" ? std::optional<bool>(false)
                                                                : std::nullopt)
                                          : on_off(value);
        if (!b) return "neither " + std::string(key == "look" ? "dark nor light" : "on nor off");
        (key == "look" ? s.dark_look : s.custom_mapping) = *b;
        return {};
    }
    if (key == "map2") return map_of(2, s.map2);
    if (key == "map4") return map_of(4, s.map4);
    if (key == "map6") return map_of(6, s.map6);
    // Any non-negative whole number up to the long long limit.
    if (key == "header") {
        const std::optional<long long> n =
            whole_number(value, 0, std::numeric_limits<long long>::max());
        if (!n) return "no header length";
        s.manual_header = *n;
        return {};
    }
    if (key == "volume") {
        if (!known_volume(value)) return "no volume step";
        // Kept as its text, such as "60%", not as a number.
        s.volume = value;
        return {};
    }
    if (key == "calibration") {
        const std::optional<bool> b = on_off(value);
        if (!b) return "neither on nor off";
        s.calibration_on = *b;
        return {};
    }
    // Any other key ends the whole reading at its line.
    return "unknown setting \"" + key + "\"";
}

// Every mode but PulseAudio is written as "portaudio".
std::string mode_word(BackendMode mode) {
    return mode == BackendMode::PulseAudio ? "pulseaudio" : "portaudio";
}

// A missing file and a refused or unreadable one are kept apart, so load_settings_file can word
// them differently. `settings` holds the file's values only when neither is set, and defaults
// otherwise.
struct FileRead {
    bool missing = false;
    std::string problem;  // empty when read
    KeptSettings settings;
};

// An empty path, from settings_file_path with no home folder, counts as missing.
FileRead read_file(const std::string& path) {
    FileRead out;
    if (path.empty()) {
        out.missing = true;
        return out;
    }
    std::error_code ec;
    // Only a clean "does not exist" is missing. If the check itself fails, opening is still tried,
    // and its error message is used if opening fails too.
    if (!std::filesystem::exists(path, ec) && !ec) {
        out.missing = true;
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out.problem = ec ? ec.message() : "cannot be opened";
        return out;
    }
    std::string text;
    char buffer[4096];
    // The last, partial read fails the stream, but gcount still counts its bytes, so they are
    // appended before the loop stops.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileBytes) {
            out.problem = "larger than any settings file";
            return out;
        }
    }
    // Only bad() counts here, since eof and fail are expected once the end is read.
    if (in.bad()) {
        out.problem = "cannot be read";
        return out;
    }
    SettingsReading reading = parse_settings(text);
    if (!reading.settings) {
        out.problem = reading.problem;
        return out;
    }
    out.settings = *reading.settings;
    return out;
}

}  // namespace

// Keys come out in a fixed order. Empty device names and an empty folder are left out rather than
// written empty, and so are empty trim or distance lists. Calibration entries are numbered from 1
// afresh on each write.
std::string settings_text(const KeptSettings& s) {
    std::string out = kFirstLinePrefix + std::to_string(kSettingsVersion) + "\n";
    const auto line = [&out](const char* key, const std::string& value) {
        out += key;
        out += " = ";
        out += value;
        out += "\n";
    };
    line("backend", mode_word(s.backend));
    if (!s.device_portaudio.empty()) line("device.portaudio", escaped(s.device_portaudio));
    if (!s.device_pulseaudio.empty()) line("device.pulseaudio", escaped(s.device_pulseaudio));
    line("block", std::to_string(s.block_size));
    line("mapping", s.custom_mapping ? "on" : "off");
    line("map2", map_menu_text(s.map2));
    line("map4", map_menu_text(s.map4));
    line("map6", map_menu_text(s.map6));
    line("header", std::to_string(s.manual_header));
    if (!s.output_folder.empty()) line("folder", escaped(s.output_folder));
    line("look", s.dark_look ? "dark" : "light");
    line("volume", s.volume);
    line("fold", s.fold_down ? "on" : "off");
    line("calibration", s.calibration_on ? "on" : "off");
    int n = 0;
    for (const auto& [device, values] : s.calibration) {
        const std::string key = "calibration." + std::to_string(++n) + ".";
        line((key + "device").c_str(), escaped(device));
        if (!values.trim_half_db.empty()) {
            line((key + "trim").c_str(), step_list_text(values.trim_half_db, true));
        }
        if (!values.distance_cm.empty()) {
            line((key + "distance").c_str(), step_list_text(values.distance_cm, false));
        }
    }
    return out;
}

// All or nothing: the first bad line ends the reading with "line N: reason" and no settings. Blank
// lines are skipped but still counted.
SettingsReading parse_settings(const std::string& text) {
    SettingsReading out;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.rfind(kFirstLinePrefix, 0) != 0) {
        out.problem = "line 1: not a qolm-zarno settings file";
        return out;
    }
    const std::optional<long long> version = whole_number(
        line.substr(std::strlen(kFirstLinePrefix)), 1, std::numeric_limits<int>::max());
    if (!version) {
        out.problem = "line 1: no version number";
        return out;
    }
    // Files of any version up to kSettingsVersion are read by the current rules.
    if (*version > kSettingsVersion) {
        out.problem = "written by a newer version (" + std::to_string(*version) + ")";
        return out;
    }
    KeptSettings s;
    CalibrationEntries calibration;
    std::set<std::string> seen;
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.empty()) continue;
        // The separator is exactly " = ". The key is everything before it and must not be empty,
        // and the value is everything after it, spaces included.
        const std::size_t eq = line.find(" = ");
        if (eq == std::string::npos || eq == 0) {
            out.problem = where + "no \"key = value\"";
            return out;
        }
        const std::string key = line.substr(0, eq);
        // Each key, calibration keys included, may appear once, compared as written.
        if (!seen.insert(key).second) {
            out.problem = where + "\"" + key + "\" given twice";
            return out;
        }
        const std::string why = key.rfind("calibration.", 0) == 0
                                    ? take_calibration(calibration, key, line.substr(eq + 3))
                                    : take_value(s, key, line.substr(eq + 3));
        if (!why.empty()) {
            out.problem = where + why;
            return out;
        }
    }
    // Entries are joined in number order. Two numbers naming the same device refuse the file.
    for (const auto& [n, e] : calibration) {
        const std::string which = "calibration " + std::to_string(n) + ": ";
        if (!e.device) {
            out.problem = which + "no device";
            return out;
        }
        if (!s.calibration.emplace(*e.device, e.values).second) {
            out.problem = which + "\"" + *e.device + "\" given twice";
            return out;
        }
    }
    out.settings = s;
    return out;
}

// XDG_CONFIG_HOME is used only when it is absolute, and HOME/.config otherwise. With HOME=/home/u
// this gives /home/u/.config/qolm-zarno/settings. It is empty when neither is set.
std::string settings_file_path() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/qolm-zarno/settings";
}

// Makes the parent folders first, then writes the text through AtomicFile, with commit() last.
void write_settings_file(const std::string& path, const KeptSettings& settings) {
    if (path.empty()) throw std::runtime_error("no folder for settings (HOME is not set)");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw std::runtime_error("cannot make the folder of " + path + ": " + ec.message());
    const std::string text = settings_text(settings);
    AtomicFile file(path);
    file.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    file.commit();
}

// Never fails. A missing or refused file gives the defaults with a line saying why, and a good
// file gives its settings with an empty line.
KeptReading load_settings_file(const std::string& path) {
    const FileRead read = read_file(path);
    if (read.missing) {
        return {KeptSettings{}, "No kept settings" +
                                    (path.empty() ? std::string() : " in " + path) +
                                    ": the defaults apply"};
    }
    if (!read.problem.empty()) {
        return {KeptSettings{}, "Ignoring the kept settings in " + path + " (" + read.problem +
                                    "): the defaults apply"};
    }
    return {read.settings, {}};
}

// The atomic-looking fields are set first. The maps, folder and calibration are set under
// out.mutex, where values_in_force reads them back.
void put_in_force(AppContext& ctx, const KeptSettings& s) {
    ControlValues& cv = ctx.controls;
    cv.blockvariable = s.block_size;
    cv.chanmapper = s.custom_mapping ? 1 : 0;
    cv.variablechannel1 = map_menu_text(s.map2);
    cv.variablechannel = map_menu_text(s.map4);
    cv.variablechannel3 = map_menu_text(s.map6);
    cv.varvolume = s.volume;
    volumechange(ctx, s.volume);

    OutputSettings& out = ctx.output;
    out.chanmapper2 = s.custom_mapping;
    out.fold_down = s.fold_down;
    out.manualheader = s.manual_header;
    std::lock_guard lock(out.mutex);
    out.channelset1 = s.map2;
    out.channelset = s.map4;
    out.channelset3 = s.map6;
    out.customdir1 = s.output_folder;
    out.calibration.replace_all(s.calibration, s.calibration_on);
}

// The kept device is found by its name in this run's list and chosen by its index there. Only
// PortAudio also moves default_device to it.
void restore_kept_device(AppContext& ctx, AudioBackend& backend, const KeptSettings& settings) {
    const bool pulse = ctx.mode == BackendMode::PulseAudio;
    const std::string& name = pulse ? settings.device_pulseaudio : settings.device_portaudio;
    if (name.empty()) return;
    std::vector<OutputInfo> list;
    try {
        // If listing fails, the list stays empty and the device is reported absent below.
        list = backend.outputs();
    } catch (const std::exception&) {
        // The start-up step has said that the list failed.
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name != name) continue;
        const int index = static_cast<int>(i);
        ctx.output.devicechoice = index;
        if (!pulse) ctx.output.default_device = index;
        show_current_device(ctx, backend);
        ctx.ui->set_text("chanlabel3",
                         pulse ? list[i].description : std::to_string(list[i].channels));
        return;
    }
    console_line("The kept device \"" + name + "\" is absent: the usual device choice applies");
}

namespace {

// Turns the chosen index back into a name for the current mode. A failed listing or an index past
// the list leaves the name the settings already had.
void name_the_device(KeptSettings& s, AudioBackend& backend, int chosen, BackendMode mode) {
    if (chosen == OutputSettings::kNoDevice) return;
    try {
        const std::vector<OutputInfo> list = backend.outputs();
        if (static_cast<std::size_t>(chosen) < list.size()) {
            (mode == BackendMode::PulseAudio ? s.device_pulseaudio : s.device_portaudio) =
                list[static_cast<std::size_t>(chosen)].name;
        }
    } catch (const std::exception&) {
        // The device stays as the file had it.
    }
}

void write_kept(const std::string& path, const KeptSettings& s) {
    // Saves kept from workers one after the other, whole.
    static std::mutex writing;
    std::lock_guard lock(writing);
    try {
        write_settings_file(path, s);
    } catch (const std::exception& e) {
        // A failed save is printed, not thrown, so a worker running it carries on.
        console_line(std::string("Settings not kept: ") + e.what());
    }
}

}  // namespace

// Gathers the values first, then names the device, which asks the back end for its list.
KeptSettings settings_in_force(const AppContext& ctx, AudioBackend& backend, KeptSettings s,
                               BackendMode backend_wanted) {
    s = values_in_force(ctx, std::move(s), backend_wanted);
    name_the_device(s, backend, ctx.output.devicechoice.load(), ctx.mode);
    return s;
}

// Device names are not touched here, so they stay as `s` had them. `s` comes from the file when
// kept_values calls this.
KeptSettings values_in_force(const AppContext& ctx, KeptSettings s, BackendMode backend_wanted) {
    const OutputSettings& out = ctx.output;
    s.backend = backend_wanted;
    s.block_size = ctx.controls.blockvariable.load();
    s.custom_mapping = out.chanmapper2.load();
    s.manual_header = out.manualheader.load();
    {
        std::lock_guard lock(out.mutex);
        s.map2 = out.channelset1;
        s.map4 = out.channelset;
        s.map6 = out.channelset3;
        s.output_folder = out.customdir1;
    }
    // Only ombrelvar 1 means the dark look.
    s.dark_look = ctx.ombrelvar == 1;
    s.fold_down = out.fold_down.load();
    s.calibration = out.calibration.all();
    s.calibration_on = out.calibration.on();
    if (known_volume(ctx.controls.varvolume)) s.volume = ctx.controls.varvolume;
    return s;
}

// Writes the calibration over the file as it stands now. A refused file is replaced by the
// defaults plus the calibration.
void keep_calibration(const AppContext& ctx) {
    const std::string path = settings_file_path();
    const FileRead before = read_file(path);
    KeptSettings s = before.problem.empty() ? before.settings : KeptSettings{};
    s.calibration = ctx.output.calibration.all();
    s.calibration_on = ctx.output.calibration.on();
    try {
        write_settings_file(path, s);
    } catch (const std::exception& e) {
        console_line(std::string("Settings not kept: ") + e.what());
    }
}

// Gathers, names and writes all on the calling thread.
void keep_settings(const AppContext& ctx, AudioBackend& backend, BackendMode backend_wanted) {
    keep_settings_listed(kept_values(ctx, backend_wanted), backend)();
}

// Takes everything read from the context now: the file as a base, the values in force, the chosen
// index and the mode. Changes made after this do not reach the save.
KeptValues kept_values(const AppContext& ctx, BackendMode backend_wanted) {
    KeptValues v;
    v.path = settings_file_path();
    const FileRead before = read_file(v.path);
    const KeptSettings base = before.problem.empty() ? before.settings : KeptSettings{};
    v.settings = values_in_force(ctx, base, backend_wanted);
    v.chosen = ctx.output.devicechoice.load();
    v.mode = ctx.mode;
    return v;
}

// The function owns its copy of `values` but holds `backend` by reference, so the back end must
// outlive the call. Saves run through it are serialized by write_kept's lock.
std::function<void()> keep_settings_listed(KeptValues values, AudioBackend& backend) {
    return [values = std::move(values), &backend]() mutable {
        name_the_device(values.settings, backend, values.chosen, values.mode);
        write_kept(values.path, values.settings);
    };
}

}  // namespace qz
