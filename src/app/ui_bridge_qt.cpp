/*
 * Carries out the UI bridge's requests on Qt widgets, which are looked up by object name under the
 * root window. Setters run their work through post: at once on the UI thread, queued from any
 * other thread. Boxes and dialogs go through run_blocking and run_modal. The Play and test buttons
 * keep their state here: set_play_button and set_test_button record it, and the handlers made by
 * connect_buttons read it at click time.
 */
#include "app/ui_bridge_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QThread>
#include <algorithm>

namespace qz {
namespace {
// The application object lives on the thread that runs the event loop, so this decides whether a
// request may run at once.
bool on_ui_thread() { return QThread::currentThread() == qApp->thread(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A text that came later (a device warning, a longer path) may need more room
// than the window was given when it opened: the window grows to show it, and
// never shrinks under the user.
void grow_to_fit(QWidget* window) {
    // A hidden window, or one without a layout, has no size hint that follows the new text.
    if (!window || !window->isVisible() || !window->layout()) return;
    // Activating first makes the size hint include the text just set.
    window->layout()->activate();
    const QSize need = window->sizeHint().expandedTo(window->minimumSizeHint());
    if (need.width() > window->width() || need.height() > window->height()) {
        // Each side only grows: a 400x300 window that needs 450x280 becomes 450x300.
        window->resize(window->size().expandedTo(need));
    }
}

// Runs a box or dialog that belongs to the main window and deletes it after.
// It lives on the heap, not on the caller's stack: the main window may be
// destroyed while it is open (Quit from the desktop ends the program from
// inside the box's own event loop), and then it is deleted with the window;
// the guard sees that and nothing is deleted twice.
template <typename Dialog, typename Read>
void run_modal(Dialog* dialog, Read read) {
    const QPointer<Dialog> guard(dialog);
    const int result = dialog->exec();
    if (guard) {
        read(*dialog, result);
        delete guard.data();
    }
}
}  // namespace

void QtUiBridge::post(std::function<void()> fn) {
    if (on_ui_thread()) {
        fn();
    } else {
        // The functor is moved into a queued event on qApp, so the values it captured outlive the
        // caller.
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    }
}

void QtUiBridge::run_blocking(const std::function<void()>& fn) {
    if (on_ui_thread()) {
        fn();
    } else {
        // The caller sleeps until fn has returned, which lets callers capture their own locals by
        // reference; on the UI thread fn runs directly, since a blocking queued call there would
        // wait on itself.
        QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
    }
}

QWidget* QtUiBridge::find(const std::string& name) const {
    if (!root_) return nullptr;
    // The root is checked by its own name because findChild searches only its descendants; once
    // the window is gone, root_ reads null and every setter does nothing.
    if (root_->objectName() == qs(name)) return root_;
    return root_->findChild<QWidget*>(qs(name));
}

void QtUiBridge::set_text(const std::string& widget, const std::string& text) {
    post([this, widget, text] {
        QWidget* w = find(widget);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Plain text makes markup-like text show literally; widgets that are neither labels
            // nor buttons are ignored.
            label->setTextFormat(Qt::PlainText);
            label->setText(qs(text));
            grow_to_fit(label->window());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            button->setText(qs(text));
        }
    });
}

void QtUiBridge::set_colour(const std::string& widget, const std::string& colour) {
    post([this, widget, colour] {
        if (QWidget* w = find(widget)) {
            w->setStyleSheet(QStringLiteral("color: %1;").arg(qs(colour)));
        }
    });
}

void QtUiBridge::set_title(const std::string& title) {
    post([this, title] {
        if (root_) root_->setWindowTitle(qs(title));
    });
}

void QtUiBridge::set_play_button(PlayButtonState state) {
    post([this, state] {
        // The state is stored before the text changes, so a later click reads the state the button
        // shows.
        play_state_ = state;
        const char* text = state == PlayButtonState::Idle      ? "Play .qolm file"
                           : state == PlayButtonState::Playing ? "Pause playback"
                                                               : "Resume playback";
        if (auto* b = qobject_cast<QAbstractButton*>(find("buttonplay"))) b->setText(text);
    });
}

void QtUiBridge::set_test_button(int test, const std::string& text, bool running) {
    post([this, test, text, running] {
        // Any test number other than 0 or 1 is dropped, which keeps the index inside
        // test_running_.
        if (test < 0 || test > 1) return;
        test_running_[test] = running;
        const char* name = test == 0 ? "buttontest" : "buttontest2";
        if (auto* b = qobject_cast<QAbstractButton*>(find(name))) b->setText(qs(text));
    });
}

// Must run after the buttons exist: a name not found now is never connected; each connection ends
// with its button.
void QtUiBridge::connect_buttons() {
    if (auto* play = qobject_cast<QAbstractButton*>(find("buttonplay"))) {
        QObject::connect(play, &QAbstractButton::clicked, play, [this] {
            if (on_play_clicked) on_play_clicked(play_state_);
        });
    }
    for (int test = 0; test < 2; ++test) {
        const char* name = test == 0 ? "buttontest" : "buttontest2";
        if (auto* b = qobject_cast<QAbstractButton*>(find(name))) {
            QObject::connect(b, &QAbstractButton::clicked, b, [this, test] {
                if (on_test_clicked) on_test_clicked(test, test_running_[test]);
            });
        }
    }
}

void QtUiBridge::set_progress(const std::string& widget, int percent) {
    post([this, widget, percent] {
        QWidget* w = find(widget);
        // The name may be the bar or a group holding one; the group is what is shown or hidden,
        // and a negative percent hides it without changing the value.
        if (!w) return;
        auto* bar = qobject_cast<QProgressBar*>(w);
        if (!bar) bar = w->findChild<QProgressBar*>();
        if (bar && percent >= 0) bar->setValue(std::min(percent, 100));
        w->setVisible(percent >= 0);
        if (bar && percent >= 0) {
            // What the bar shows ("Buffering 40%"), for a screen reader: a few
            // times a second at most, and always at the start and the end.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // An unset property reads as 0, so the first update is described; 40% at t=1000 is
            // told, 41% at t=1100 is skipped, 42% at t=1300 is told.
            const qint64 told = bar->property("describedat").toLongLong();
            if (percent == 0 || percent >= 100 || now - told >= 250) {
                bar->setProperty("describedat", now);
                bar->setAccessibleDescription(bar->text());
            }
        }
    });
}

void QtUiBridge::set_focus(const std::string& widget) {
    post([this, widget] {
        if (QWidget* w = find(widget)) w->setFocus(Qt::OtherFocusReason);
    });
}

void QtUiBridge::show_message(const std::string& title, const std::string& message) {
    // Capturing title and message by reference holds because run_blocking returns only after the
    // box is dismissed.
    run_blocking([this, &title, &message] {
        auto* box = new QMessageBox(QMessageBox::Information, qs(title), qs(message),
                                    QMessageBox::Ok, root_.data());
        box->setTextFormat(Qt::PlainText);
        run_modal(box, [](QMessageBox&, int) {});
    });
}

std::string QtUiBridge::ask_open_file(const FileDialogRequest& request) {
    std::string chosen;
    run_blocking([this, &request, &chosen] {
        QStringList filters;
        for (const FileFilter& f : request.filters) {
            // A filter {"Qolm files", "*.qolm"} becomes "Qolm files (*.qolm)".
            filters << QStringLiteral("%1 (%2)").arg(qs(f.name), qs(f.pattern));
        }
        auto* dialog = new QFileDialog(root_.data(), qs(request.title), qs(request.start_dir));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(filters);
        if (!filters.isEmpty()) dialog->selectNameFilter(filters.front());
        // chosen stays empty on cancel, or when the dialog was destroyed with its window.
        run_modal(dialog, [&chosen](QFileDialog& d, int result) {
            if (result == QDialog::Accepted && !d.selectedFiles().isEmpty()) {
                chosen = d.selectedFiles().front().toStdString();
            }
        });
    });
    return chosen;
}

std::string QtUiBridge::ask_directory(const std::string& title, const std::string& start_dir) {
    std::string chosen;
    run_blocking([this, &title, &start_dir, &chosen] {
        auto* dialog = new QFileDialog(root_.data(), qs(title), qs(start_dir));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        run_modal(dialog, [&chosen](QFileDialog& d, int result) {
            if (result == QDialog::Accepted && !d.selectedFiles().isEmpty()) {
                chosen = d.selectedFiles().front().toStdString();
            }
        });
    });
    return chosen;
}

void QtUiBridge::process_pending() {
    // User input stays queued, so no click or key starts another handler while the caller waits.
    run_blocking([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
}

}  // namespace qz
