#pragma once
// A UI bridge for tests: records every request in order, answers dialogs from
// queued answers, and keeps the last text of each widget.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/ui_bridge.h"

namespace qz::test {

struct UiEvent {
    std::string kind;    // "text", "colour", "title", "play", "test", "focus", "message", ...
    std::string target;  // widget name, box title, ...
    std::string value;   // text, colour, message, ...
    bool operator==(const UiEvent&) const = default;
};

class RecordingUiBridge : public UiBridge {
public:
    void set_text(const std::string& widget, const std::string& text) override;
    void set_colour(const std::string& widget, const std::string& colour) override;
    void set_title(const std::string& title) override;
    void set_play_button(PlayButtonState state) override;
    void set_test_button(int test, const std::string& text, bool running) override;
    void set_progress(const std::string& widget, int percent) override;
    void set_focus(const std::string& widget) override;
    void show_message(const std::string& title, const std::string& message) override;
    std::string ask_open_file(const FileDialogRequest& request) override;
    std::string ask_directory(const std::string& title, const std::string& start_dir) override;
    void process_pending() override;
    // One caller at a time, as on a real UI thread: a test that changes the
    // window while an engine decides what it shows goes through here too.
    void run_on_ui(std::function<void()> fn) override {
        std::lock_guard lock(ui_thread_);
        fn();
    }

    // Answers for the next dialogs, in order; an empty answer is a cancel.
    // With no answer queued, a dialog is cancelled.
    void queue_answer(std::string answer);

    std::vector<UiEvent> events() const;
    // Last text set on `widget`, or "" when none was.
    std::string text(const std::string& widget) const;
    std::string title() const;
    PlayButtonState play_state() const;
    std::vector<FileDialogRequest> file_requests() const;
    int pending_calls() const;
    void clear();

private:
    void record(std::string kind, std::string target, std::string value);
    mutable std::mutex mutex_;
    std::recursive_mutex ui_thread_;
    std::vector<UiEvent> events_;
    std::map<std::string, std::string> texts_;
    std::string title_;
    PlayButtonState play_ = PlayButtonState::Idle;
    std::deque<std::string> answers_;
    std::vector<FileDialogRequest> file_requests_;
    int pending_calls_ = 0;
};

}  // namespace qz::test
