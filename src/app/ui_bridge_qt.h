#pragma once
// Qt implementation of the UI bridge: every request runs on the UI thread, in
// the order made. From another thread, requests are queued; those that answer
// or wait for the user block the caller until the UI thread has handled them.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "base/ui_bridge.h"

namespace qz {

class QtUiBridge : public UiBridge {
  public:
    QtUiBridge() = default;

    // The main window whose children are found by object name.
    void set_root(QWidget* root) { root_ = root; }
    QWidget* root() const { return root_; }

    // What a click on the Play button does in each state, and what a click on
    // a test button does (test 0/1, running = the button reads "Stop ...").
    std::function<void(PlayButtonState)> on_play_clicked;
    std::function<void(int test, bool running)> on_test_clicked;
    // Connects the Play and test buttons (once they exist) to the callbacks.
    void connect_buttons();

    PlayButtonState play_state() const { return play_state_; }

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

    // Runs `fn` on the UI thread: at once when called there, else queued
    // (post) or queued and waited for (run_blocking).
    static void post(std::function<void()> fn);
    void run_on_ui(std::function<void()> fn) override { post(std::move(fn)); }
    static void run_blocking(const std::function<void()>& fn);

  private:
    QWidget* find(const std::string& name) const;

    QPointer<QWidget> root_;
    PlayButtonState play_state_ = PlayButtonState::Idle;  // UI thread only
    bool test_running_[2] = {false, false};               // UI thread only
};

}  // namespace qz
