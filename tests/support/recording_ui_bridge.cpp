/*
 * Stands in for the UI: each call is appended as a (kind, target, value) event under one mutex,
 * and some calls also keep their latest state (texts, title and play state) for direct queries.
 * File and directory prompts take answers queued in advance, first in, first out, and get an empty
 * string once the queue is empty.
 */
#include "support/recording_ui_bridge.h"

#include <string>

namespace qz::test {

// Takes no lock itself; every caller already holds mutex_.
void RecordingUiBridge::record(std::string kind, std::string target, std::string value) {
    events_.push_back({std::move(kind), std::move(target), std::move(value)});
}

void RecordingUiBridge::set_text(const std::string& widget, const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_[widget] = text;
    record("text", widget, text);
}

// Colour, progress and focus are only recorded as events; no state is kept for them.
void RecordingUiBridge::set_colour(const std::string& widget, const std::string& colour) {
    std::lock_guard lock(mutex_);
    record("colour", widget, colour);
}

void RecordingUiBridge::set_title(const std::string& title) {
    std::lock_guard lock(mutex_);
    title_ = title;
    record("title", "", title);
}

void RecordingUiBridge::set_play_button(PlayButtonState state) {
    std::lock_guard lock(mutex_);
    play_ = state;
    // Any state other than Idle and Playing is recorded as Paused.
    const char* name = state == PlayButtonState::Idle      ? "Idle"
                       : state == PlayButtonState::Playing ? "Playing"
                                                           : "Paused";
    record("play", "buttonplay", name);
}

void RecordingUiBridge::set_test_button(int test, const std::string& text, bool running) {
    std::lock_guard lock(mutex_);
    // Test 0 is buttontest and any other number is buttontest2; the event's value carries [stops]
    // while running and [starts] otherwise.
    const std::string name = test == 0 ? "buttontest" : "buttontest2";
    texts_[name] = text;
    record("test", name, text + (running ? " [stops]" : " [starts]"));
}

void RecordingUiBridge::set_progress(const std::string& widget, int percent) {
    std::lock_guard lock(mutex_);
    record("progress", widget, std::to_string(percent));
}

void RecordingUiBridge::set_focus(const std::string& widget) {
    std::lock_guard lock(mutex_);
    record("focus", widget, "");
}

void RecordingUiBridge::show_message(const std::string& title, const std::string& message) {
    std::lock_guard lock(mutex_);
    record("message", title, message);
}

std::string RecordingUiBridge::ask_open_file(const FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    // Every request is kept, answered or not, for file_requests().
    file_requests_.push_back(request);
    std::string answer;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    record("open_file", request.title, answer);
    return answer;
}

std::string RecordingUiBridge::ask_directory(const std::string& title, const std::string&) {
    std::lock_guard lock(mutex_);
    std::string answer;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    record("directory", title, answer);
    return answer;
}

void RecordingUiBridge::process_pending() {
    std::lock_guard lock(mutex_);
    // Only counts calls; GateBridge builds its hold on top of this.
    ++pending_calls_;
}

void RecordingUiBridge::queue_answer(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<UiEvent> RecordingUiBridge::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::string RecordingUiBridge::text(const std::string& widget) const {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(widget);
    // Empty for a widget never set, or after clear().
    return it == texts_.end() ? std::string() : it->second;
}

std::string RecordingUiBridge::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

PlayButtonState RecordingUiBridge::play_state() const {
    std::lock_guard lock(mutex_);
    return play_;
}

std::vector<FileDialogRequest> RecordingUiBridge::file_requests() const {
    std::lock_guard lock(mutex_);
    return file_requests_;
}

int RecordingUiBridge::pending_calls() const {
    std::lock_guard lock(mutex_);
    return pending_calls_;
}

void RecordingUiBridge::clear() {
    std::lock_guard lock(mutex_);
    // title_, play_, the queued answers and the pending-call count survive clear().
    events_.clear();
    texts_.clear();
    file_requests_.clear();
}

}  // namespace qz::test
