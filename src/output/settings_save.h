#pragma once
// "Save settings" (`channelchange`), the directory chooser (`changedir`) and
// the back-end switch, which replaces the running program by a new run of its
// own executable in the other back-end mode.
//
// Runs on the UI thread. The saved settings (`chanmapper2`, the channel maps,
// `manualheader`, `customdir1`) are written only here; workers read them when
// they need them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/backend_mode.h"

namespace qz {

struct AppContext;
class AudioBackend;

// The 0-based channel map that a channel menu's text stands for: `channels`
// is the menu's channel count (2, 4 or 6). Besides the menu's own entries, a
// free map written the same way ("[2,1,3,4]": one distinct output from 1 to
// kMaxMapOutput per file channel, no spaces) stands for itself. Nothing for
// any other text.
std::optional<std::vector<int>> channel_map_from_menu(int channels, const std::string& text);

// The highest output a free map may name, counted from 1.
inline constexpr int kMaxMapOutput = 8;

// A 0-based map as a menu writes it, counted from 1: [2, 3] is "[3,4]".
std::string map_menu_text(const std::vector<int>& map);

// Whether `text` is one of the entries of the `channels`-channel menu.
bool is_menu_entry(int channels, const std::string& text);

// A map as the summary prints it: "[0, 1, 2, 3]".
std::string format_map(const std::vector<int>& map);

// The manual WAV header length in an entry text: trailing white space is
// removed, an empty text is 0. Nothing for a text that is no whole number of
// bytes (the caller then saves 0 and says so).
std::optional<long long> parse_manual_header(const std::string& text);

// The argument list of a restart into `target` mode, from the list that
// start-up kept (program path first, then the back-end flag when given).
// Into PulseAudio mode "--soundcard" is appended; into PortAudio mode every
// back-end flag is removed. The program path stays first.
std::vector<std::string> restart_arguments(const std::vector<std::string>& kept,
                                           BackendMode target);

// Replaces the running program by a new run of its own executable with
// `args` (args[0] is the program path the new run sees). Returns only when
// that fails, by throwing std::system_error with the system's reason.
using ExecProgram = std::function<void(const std::vector<std::string>& args)>;
[[noreturn]] void exec_own_program(const std::vector<std::string>& args);

// How Save restarts: waits 1.5 seconds (the window does not respond), then
// execs. Tests replace both.
struct Restarter {
    std::function<void()> pause;
    ExecProgram exec;
};
Restarter default_restarter();

// Runs work that lists the back end's outputs (and so may wait for a sound
// server) somewhere else: the window passes a worker.
using Lister = std::function<void(std::function<void()>)>;

// Save, with the texts of the widgets at the moment of the click: the 4.0,
// 6.0 and 2.0 menus and the header entry. Also reads the mapping and back-end
// check boxes (ctx.controls), `customdir`, `devicechoice` and the mode.
// Does not return when the restart succeeds. The device line (step 9) and
// the kept device are listed through `elsewhere` when given, else at once;
// a restart then waits for the settings to be kept and happens through
// ctx.ui->run_on_ui, after channelchange has returned.
void channelchange(AppContext& ctx, AudioBackend& backend, const std::string& selection,
                   const std::string& selection3, const std::string& selection1,
                   const std::string& customheader, const Restarter& restarter,
                   const Lister& elsewhere = {});

// The directory chooser: `customdir` and `labeldirbutton`.
void changedir(AppContext& ctx);

}  // namespace qz
