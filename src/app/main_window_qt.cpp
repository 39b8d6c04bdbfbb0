/*
 * Builds the window skeleton and places it on screen. create_main_window makes a RootWindow, a tab
 * widget and three tab frames, each holding column frames. Every frame comes from make_frame with
 * a zero-spacing QGridLayout, which later code relies on when it casts layout() to QGridLayout.
 * place_root_window is meant to run once the widgets are in, since it sizes the window to its
 * content first.
 */
#include "app/main_window_qt.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace qz {

void RootWindow::closeEvent(QCloseEvent* event) {
    if (on_close) {
        // Ignoring the event keeps the window open; on_close alone decides whether it closes.
        event->ignore();
        on_close();
    } else {
        QWidget::closeEvent(event);
    }
}

namespace {
QFrame* make_frame(QWidget* parent, const char* name, int margin) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(margin, margin, margin, margin);
    grid->setSpacing(0);
    return frame;
}

QFrame* make_separator(QWidget* parent, const char* name) {
    auto* sep = new QFrame(parent);
    sep->setObjectName(name);
    sep->setFrameShape(QFrame::VLine);
    sep->setFrameShadow(QFrame::Sunken);
    return sep;
}

// A tab with a left and a right column split by a separator; both columns
// share extra width, the separator does not grow.
void make_two_columns(QFrame* tab, QFrame* left, QFrame* sep, QFrame* right, int rows_stretch) {
    // The cast holds only for a tab made by make_frame, which installs a QGridLayout.
    auto* grid = static_cast<QGridLayout*>(tab->layout());
    grid->addWidget(left, 0, 0);
    grid->addWidget(sep, 0, 1);
    grid->addWidget(right, 0, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(2, 1);
    // Rows 0 up to rows_stretch-1 share extra height equally; with 3, rows 0, 1 and 2 each get
    // factor 1.
    for (int r = 0; r < rows_stretch; ++r) grid->setRowStretch(r, 1);
}
}  // namespace

MainWindow create_main_window() {
    MainWindow w;
    w.root = new RootWindow();
    w.root->setObjectName("root");
    w.root->setWindowTitle("qolm zarno");
    auto* root_grid = new QGridLayout(w.root);
    root_grid->setContentsMargins(0, 0, 0, 0);

    w.tabs1 = new QTabWidget(w.root);
    w.tabs1->setObjectName("tabs1");
    w.tabs1->setContentsMargins(6, 6, 6, 6);
    root_grid->addWidget(w.tabs1, 0, 0);
    root_grid->setRowStretch(0, 1);
    root_grid->setColumnStretch(0, 1);

    w.frametab3 = make_frame(w.tabs1, "frametab3", 15);
    w.frametab31 = make_frame(w.frametab3, "frametab31", 6);
    w.frametab32 = make_frame(w.frametab3, "frametab32", 6);
    {
        auto* sep = make_separator(w.frametab3, "sepplay");
        auto* grid = static_cast<QGridLayout*>(w.frametab3->layout());
        grid->addWidget(w.frametab31, 0, 0);
        // 12 pixels left and right, 10 above and below.
        auto* holder = new QWidget(w.frametab3);
        auto* hl = new QGridLayout(holder);
        hl->setContentsMargins(12, 10, 12, 10);
        hl->addWidget(sep, 0, 0);
        // The spans of 50 reach over the row and column counts any column adds, so neither is
        // squeezed into one cell.
        grid->addWidget(holder, 0, 1, 50, 1);
        grid->addWidget(w.frametab32, 0, 2, 50, 50);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 0);
        grid->setColumnStretch(2, 1);
        grid->setRowStretch(0, 1);
    }

    w.frametab4 = make_frame(w.tabs1, "frametab4", 10);
    w.frametab41 = make_frame(w.frametab4, "frametab41", 10);
    w.frametab42 = make_frame(w.frametab4, "frametab42", 10);
    make_two_columns(w.frametab4, w.frametab41, make_separator(w.frametab4, "sepcreator"),
                     w.frametab42, 3);

    w.frametab5 = make_frame(w.tabs1, "frametab5", 10);
    w.frametab51 = make_frame(w.frametab5, "frametab51", 10);
    w.frametab52 = make_frame(w.frametab5, "frametab52", 10);
    make_two_columns(w.frametab5, w.frametab51, make_separator(w.frametab5, "sepsettings"),
                     w.frametab52, 3);
    w.frametab53 = make_frame(w.frametab5, "frametab53", 10);
    // This row lies below both columns and spans all of them; stretch for rows 0 to 2 was set by
    // make_two_columns.
    static_cast<QGridLayout*>(w.frametab5->layout())->addWidget(w.frametab53, 1, 0, 50, 50);

    w.tabs1->addTab(w.frametab3, " .qolm Player ");
    w.tabs1->addTab(w.frametab4, " .qolm Creator ");
    w.tabs1->addTab(w.frametab5, "  Settings  ");
    w.tabs1->setCurrentIndex(0);
    return w;
}

void place_root_window(QWidget* root) {
    // Without this step, frameGeometry would not yet reflect the content's size.
    root->adjustSize();
    QScreen* screen = root->screen() ? root->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the window stays where it is.
    if (!screen) return;
    const QRect area = screen->geometry();
    const QSize size = root->frameGeometry().size();
#if defined(Q_OS_WIN)
    // Example: a 1920x1080 screen has right() 1919 and bottom() 1079, so a 400x300 window moves to
    // 1169, 629.
    root->move(area.right() - 350 - size.width(), area.bottom() - 150 - size.height());
#elif defined(Q_OS_LINUX)
    root->move(area.right() - 200 - size.width(), area.bottom() - 150 - size.height());
#else
    // Other platforms keep the window 150 pixels below the top edge.
    root->move(area.right() - 460 - size.width(), area.top() + 150);
#endif
}

}  // namespace qz
