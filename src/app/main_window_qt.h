#pragma once
// The window skeleton: the root window, the tab notebook and the column frames
// of the three tabs. Each column is a grid with one widget per row; the
// subsystems add their widgets with add_to_column().

#include <QFrame>
#include <QGridLayout>
#include <QTabWidget>
#include <QWidget>
#include <functional>

#include "widgets/column_qt.h"

namespace qz {

// The main window. Its close request calls `on_close` (the program's
// `closing`) instead of closing by itself.
class RootWindow : public QWidget {
  public:
    RootWindow() = default;
    std::function<void()> on_close;

  protected:
    void closeEvent(QCloseEvent* event) override;
};

struct MainWindow {
    RootWindow* root = nullptr;
    QTabWidget* tabs1 = nullptr;
    QFrame* frametab3 = nullptr;   // Player tab
    QFrame* frametab31 = nullptr;  // Player left column
    QFrame* frametab32 = nullptr;  // Player right column
    QFrame* frametab4 = nullptr;   // Creator tab
    QFrame* frametab41 = nullptr;
    QFrame* frametab42 = nullptr;
    QFrame* frametab5 = nullptr;  // Settings tab
    QFrame* frametab51 = nullptr;
    QFrame* frametab52 = nullptr;
    QFrame* frametab53 = nullptr;  // Settings bottom row
};

// Creates the root window and the skeleton (start-up steps 6, 8 and 10).
MainWindow create_main_window();

// Moves the root window to its place for this platform.
void place_root_window(QWidget* root);

}  // namespace qz
