#pragma once
// The one way that code off the UI thread (and the Qt-free core in general)
// reaches the window: set a widget's text or colour, change the Play or a test
// button, move the focus, show a box or a dialog and wait for the answer.
//
// Widgets are named by their object names (the names used throughout the
// program: "playlabel", "labelaudio6", ...). The Qt implementation posts every
// request to the UI thread in the order made; calls that return an answer (or
// must wait for the user) block the caller until the UI thread has handled
// them. Called on the UI thread itself, requests run at once. Tests use
// RecordingUiBridge (tests/support).

#include <functional>
#include <string>
#include <vector>

namespace qz {

enum class PlayButtonState { Idle, Playing, Paused };

// The status label once a playback has failed: nothing plays, and Play waits
// for Stop.
inline constexpr const char* kStoppedAfterError = "   Stopped after an error";

// A box's message: its fixed first line, then what actually went wrong (the
// library's or the system's own words) on the lines below, so the user need
// not look at standard output to learn the cause.
inline std::string message_with_reason(const std::string& first_line, const std::string& reason) {
    if (reason.empty()) return first_line;
    return first_line + "\n\n" + reason;
}

struct FileFilter {
    std::string name;     // "Qolm files"
    std::string pattern;  // "*.qolm"
};

struct FileDialogRequest {
    std::string title;                // "Open file"
    std::string start_dir;            // directory the dialog opens in
    std::vector<FileFilter> filters;  // first one selected
};

class UiBridge {
  public:
    virtual ~UiBridge() = default;

    // Text of a label, button or check button, always shown as plain text.
    virtual void set_text(const std::string& widget, const std::string& text) = 0;
    // Foreground colour of a label ("#rrggbb" or an X11 colour name).
    virtual void set_colour(const std::string& widget, const std::string& colour) = 0;
    // Title of the main window.
    virtual void set_title(const std::string& title) = 0;
    // Play button: text and what a click does (Idle plays, Playing pauses,
    // Paused resumes).
    virtual void set_play_button(PlayButtonState state) = 0;
    // Speaker test button `test` (0 channel test, 1 level test): its text, and
    // whether a click stops the running test (true) or starts the test.
    virtual void set_test_button(int test, const std::string& text, bool running) = 0;
    // A progress bar (or the group that holds it, with its Cancel button):
    // shown at `percent` (0 to 100), hidden when `percent` is below 0.
    virtual void set_progress(const std::string& widget, int percent) = 0;
    // Keyboard focus to a widget of the main window.
    virtual void set_focus(const std::string& widget) = 0;
    // Modal information box; returns once the user has dismissed it.
    virtual void show_message(const std::string& title, const std::string& message) = 0;
    // Modal file-open dialog; returns the chosen path, or "" when cancelled.
    virtual std::string ask_open_file(const FileDialogRequest& request) = 0;
    // Modal directory dialog; returns the chosen directory, or "" when cancelled.
    virtual std::string ask_directory(const std::string& title, const std::string& start_dir) = 0;
    // Lets the UI thread process its pending redraws; returns when done.
    virtual void process_pending() = 0;
    // Runs `fn` on the UI thread after every change asked for before it (at
    // once when called there): for a change that must be decided from the
    // state when it reaches the window, not when it was asked for.
    virtual void run_on_ui(std::function<void()> fn) { fn(); }
};

}  // namespace qz
