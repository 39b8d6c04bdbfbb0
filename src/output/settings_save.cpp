#include "output/settings_save.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "base/console.h"
#include "base/context.h"
#include "output/device_selection.h"
#include "output/persistent_settings.h"

namespace qz {
namespace {

struct MenuEntry {
    int channels;
    const char* text;
    std::vector<int> map;
};

// The texts of the three channel menus and the 0-based maps they stand for.
const std::vector<MenuEntry>& menu_table() {
    static const std::vector<MenuEntry> table{
        {2, "[1,2]", {0, 1}},
        {2, "[3,4]", {2, 3}},
        {2, "[5,6]", {4, 5}},
        {2, "[7,8]", {6, 7}},
        {4, "[1,2,3,4]", {0, 1, 2, 3}},
        {4, "[1,2,5,6]", {0, 1, 4, 5}},
        {4, "[1,2,7,8]", {0, 1, 6, 7}},
        {4, "[3,4,5,6]", {2, 3, 4, 5}},
        {6, "[1,2,3,4,5,6]", {0, 1, 2, 3, 4, 5}},
        {6, "[1,2,3,4,7,8]", {0, 1, 2, 3, 6, 7}},
        {6, "[1,2,5,6,7,8]", {0, 1, 4, 5, 6, 7}},
        {6, "[3,4,5,6,7,8]", {2, 3, 4, 5, 6, 7}},
    };
    return table;
}

bool is_backend_flag(const std::string& arg) { return arg == "-s" || arg == "--soundcard"; }

// The map of a menu text, or the map in force when the text is none of the
// menu's entries (the menus offer only their entries, so this is a guard).
std::vector<int> map_or_keep(int channels, const std::string& text,
                             const std::vector<int>& in_force) {
    std::optional<std::vector<int>> map = channel_map_from_menu(channels, text);
    if (!map) {
        console_line("No channel map for " + text + "; keeping " + format_map(in_force));
        return in_force;
    }
    return *map;
}

#if defined(__unix__) || defined(__APPLE__)
// The new run must not inherit the audio and window connections of this one:
// every descriptor past the standard three is marked close-on-exec. Marking
// (not closing) keeps them working should the exec fail.
void close_on_exec_all() {
#if defined(__linux__)
    const char* fd_dir = "/proc/self/fd";
#else
    const char* fd_dir = "/dev/fd";
#endif
    DIR* dir = ::opendir(fd_dir);
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

std::string own_executable() {
#if defined(__linux__)
    return "/proc/self/exe";
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    path.resize(std::strlen(path.c_str()));
    return path;
#else
    return {};
#endif
}
#endif

}  // namespace

namespace {

// A free map: "[" then `channels` distinct numbers from 1 to kMaxMapOutput
// separated by "," then "]".
std::optional<std::vector<int>> free_map(int channels, const std::string& text) {
    if (channels != 2 && channels != 4 && channels != 6) return std::nullopt;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<int> map;
    std::size_t i = 1;
    const std::size_t end = text.size() - 1;
    while (i < end) {
        int value = 0;
        std::size_t digits = 0;
        while (i < end && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 3) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value < 1 || value > kMaxMapOutput) return std::nullopt;
        for (int seen : map) {
            if (seen == value - 1) return std::nullopt;
        }
        map.push_back(value - 1);
        if (i < end) {
            if (text[i] != ',') return std::nullopt;
            ++i;
            if (i == end) return std::nullopt;  // a trailing comma
        }
    }
    if (map.size() != static_cast<std::size_t>(channels)) return std::nullopt;
    return map;
}

}  // namespace

std::optional<std::vector<int>> channel_map_from_menu(int channels, const std::string& text) {
    for (const MenuEntry& e : menu_table()) {
        if (e.channels == channels && text == e.text) return e.map;
    }
    return free_map(channels, text);
}

std::string map_menu_text(const std::vector<int>& map) {
    std::string out = "[";
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(map[i] + 1);
    }
    return out + "]";
}

bool is_menu_entry(int channels, const std::string& text) {
    for (const MenuEntry& e : menu_table()) {
        if (e.channels == channels && text == e.text) return true;
    }
    return false;
}

std::string format_map(const std::vector<int>& map) {
    std::string out = "[";
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(map[i]);
    }
    return out + "]";
}

std::optional<long long> parse_manual_header(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t i = 0;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == end) return 0;
    if (text[i] == '+') ++i;
    if (i == end) return std::nullopt;
    long long value = 0;
    for (; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) return std::nullopt;  // a sign, a blank inside, a letter
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& kept,
                                           BackendMode target) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0 && is_backend_flag(kept[i])) continue;
        args.push_back(kept[i]);
    }
    if (args.empty()) args.emplace_back("qolm-zarno");
    if (target == BackendMode::PulseAudio) args.emplace_back("--soundcard");
    return args;
}

void exec_own_program(const std::vector<std::string>& args) {
#if defined(__unix__) || defined(__APPLE__)
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string exe = own_executable();
    close_on_exec_all();
    if (!exe.empty()) {
        ::execv(exe.c_str(), argv.data());
    } else {
        ::execvp(argv[0], argv.data());
    }
    throw std::system_error(errno, std::generic_category(),
                            "Cannot start " + (exe.empty() ? args.front() : exe));
#else
    (void)args;
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Cannot restart the program on this platform");
#endif
}

Restarter default_restarter() {
    return Restarter{[] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); },
                     [](const std::vector<std::string>& args) { exec_own_program(args); }};
}

void channelchange(AppContext& ctx, AudioBackend& backend, const std::string& selection,
                   const std::string& selection3, const std::string& selection1,
                   const std::string& customheader, const Restarter& restarter,
                   const Lister& elsewhere) {
    OutputSettings& out = ctx.output;

    // 1. Mapping switch.
    const bool mapping = ctx.controls.chanmapper.load() != 0;
    out.chanmapper2 = mapping;
    console_line(mapping ? "Custom channel mappings active" : "Custom channel mappings inactive");

    // 2. Manual header length.
    const std::optional<long long> header = parse_manual_header(customheader);
    out.manualheader = header.value_or(0);
    if (!header) {
        console_line("Problem with your manual wav file header size. Not setting manual header");
    }

    // 3 and 4. Channel maps and output directory, then 5. the summary.
    std::string summary;
    {
        std::lock_guard lock(out.mutex);
        out.channelset = map_or_keep(4, selection, out.channelset);
        out.channelset3 = map_or_keep(6, selection3, out.channelset3);
        out.channelset1 = map_or_keep(2, selection1, out.channelset1);
        if (!out.customdir.empty()) out.customdir1 = out.customdir;
        summary = "Settings saved. Output channels set to:\n" + format_map(out.channelset1) +
                  " for (2.0 channels)\n" + format_map(out.channelset) + " (for 4.0 channels)\n" +
                  format_map(out.channelset3) + " (for 6.0 channels)\n" +
                  "Custom .qolm output path: \n" + out.customdir1;
    }
    console_line(summary);

    // 6. Manual header line.
    if (out.manualheader.load() != 0) {
        console_line("Manual wav file header length for importation (creator tab): " +
                     std::to_string(out.manualheader.load()));
    }

    // 7. Back-end switch. What is in force now is kept first, so that the
    // new run of a switch starts with it too.
    const bool pulse_wanted = ctx.controls.backendvar.load() != 0;
    // The device is kept by name, which takes a listing of the outputs: it
    // is written with step 9's, elsewhere when the caller says so.
    std::function<void()> keep = keep_settings_listed(
        kept_values(ctx, pulse_wanted ? BackendMode::PulseAudio : BackendMode::PortAudio), backend);
    const bool pulse_running = ctx.mode == BackendMode::PulseAudio;
    if (pulse_wanted == pulse_running) {
        console_line(pulse_running ? "Keeping the PulseAudio back end"
                                   : "Keeping the PortAudio back end");
    } else {
        const BackendMode target = pulse_wanted ? BackendMode::PulseAudio : BackendMode::PortAudio;
        auto restart = [&ctx, restarter, target, pulse_running] {
            try {
                restarter.pause();
                restarter.exec(restart_arguments(ctx.restart_args, target));
                // An exec that returns has not replaced the program.
                throw std::runtime_error("The program was not replaced");
            } catch (const std::exception& e) {
                // Save ends here; the settings of steps 1 to 4 stay in force.
                console_line(std::string("Restart failed, staying with the ") +
                             (pulse_running ? "PulseAudio" : "PortAudio") + " back end");
                console_line(e.what());
            }
        };
        if (elsewhere) {
            // The new run starts with what is kept, so the restart waits for
            // the listing; the window goes on answering meanwhile, and the
            // pause before the restart is on the window's thread again.
            console_line(pulse_wanted ? "Restarting with the PulseAudio back end"
                                      : "Restarting with the PortAudio back end");
            elsewhere([&ctx, keep = std::move(keep), restart = std::move(restart)] {
                keep();
                ctx.ui->run_on_ui(restart);
            });
        } else {
            keep();  // the new run starts with it
            console_line(pulse_wanted ? "Restarting with the PulseAudio back end"
                                      : "Restarting with the PortAudio back end");
            restart();
        }
        return;
    }

    // 8. Device.
    const int chosen = out.devicechoice.load();
    if (chosen == OutputSettings::kNoDevice) {
        console_line("Doing nothing with device");
    } else {
        if (!pulse_running) out.default_device = chosen;
        console_line("Choosing" + std::to_string(chosen) + " as audio device");
    }

    // 9 and 10. A sound server that does not answer holds a listing up to
    // its time limit: the window says that the answer is awaited, as at
    // start-up, and does not wait with it.
    if (elsewhere) {
        ctx.ui->set_text("labelsoundcard", "Sound card in use:\nlisting...");
        elsewhere([&ctx, &backend, keep = std::move(keep)] {
            keep();
            show_current_device(ctx, backend);
        });
    } else {
        keep();
        show_current_device(ctx, backend);
    }
    ctx.ui->set_text("labelsaved", "  Settings updated");
}

void changedir(AppContext& ctx) {
    std::error_code ec;
    std::string start = std::filesystem::current_path(ec).string();
    if (ec) start.clear();
    ctx.output.customdir = ctx.ui->ask_directory("Select directory", start);
    ctx.ui->set_text("labeldirbutton", "Custom .qolm output directory: \n" + ctx.output.customdir);
}

}  // namespace qz
