#pragma once
// The main window as start-up builds it, for Qt tests: skeleton, initial look,
// file-information panel, the tabs' widgets, file drops and the start-up
// switch to dark.
// Boxes and dialogs go to a recording bridge, so nothing waits for a user.
// Pictures are looked up in a temporary working directory that holds the
// program's pictures only when asked for.

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>

#include "app/main_window_qt.h"
#include "app/ui_bridge_qt.h"
#include "base/context.h"
#include "support/recording_ui_bridge.h"

namespace qz::test {

class MainWindowFixture {
  public:
    // `with_pictures`: copy the pictures of resources/ into the working
    // directory first (else the look-ups fail and fallbacks are used).
    explicit MainWindowFixture(bool with_pictures);
    ~MainWindowFixture();

    RecordingUiBridge recorder;
    QtUiBridge bridge;
    std::unique_ptr<AppContext> ctx;
    MainWindow window;

    template <typename T>
    T* find(const char* name) const {
        return window.root->findChild<T*>(QString::fromLatin1(name));
    }

  private:
    QTemporaryDir dir_;
    QString old_dir_;
};

// Renders `widget` and returns the colour of the pixel at (x, y).
QColor pixel_of(QWidget* widget, int x, int y);
// How many pixels of `widget`, inside `rect` when given, have exactly `colour`.
int count_pixels(QWidget* widget, const QColor& colour, QRect rect = QRect());
// The pictures directory of the source tree.
QString resources_dir();

}  // namespace qz::test
