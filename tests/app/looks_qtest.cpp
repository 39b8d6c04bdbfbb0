// The two looks as the user sees them: rendered colours of a label, a frame,
// the tabs, the classic check buttons and the logo label, at start-up and
// after each switch.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <QtTest>

#include "app/info_windows_qt.h"
#include "app/looks_qt.h"
#include "app/main_window_qt.h"
#include "support/main_window_fixture_qt.h"

using qz::test::count_pixels;
using qz::test::MainWindowFixture;
using qz::test::pixel_of;

namespace {

struct Look {
    QColor label_bg, label_fg, frame_bg, tab_bg, tab_fg, check_bg, check_fg, check_indicator,
        logo_bg;
};
const Look kDark = {Qt::black, Qt::white, Qt::black, Qt::black, QColor("#ffc0cb"),
                    Qt::black, Qt::white, Qt::black, Qt::black};
const Look kLight = {Qt::white, Qt::black, Qt::white, Qt::white, Qt::black,
                     Qt::white, Qt::black, Qt::white, Qt::white};

// The centre of a check button's indicator box.
QPoint indicator_centre(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
}

}  // namespace

class LooksTest : public QObject {
    Q_OBJECT
  private slots:
    void switches_data();
    void switches();
    void tabFont();
    void secondaryWindowKeepsItsBackground();
    void elapsedLabelDrawsCleanly_data();
    void elapsedLabelDrawsCleanly();
};

void LooksTest::switches_data() {
    QTest::addColumn<int>("presses");
    QTest::newRow("start-up (dark)") << 0;
    QTest::newRow("first press (light)") << 1;
    QTest::newRow("second press (dark)") << 2;
    QTest::newRow("third press (light)") << 3;
}

void LooksTest::switches() {
    QFETCH(int, presses);
    MainWindowFixture f(false);  // the logo falls back to its text label
    auto* toggle = f.find<QPushButton>("buttonombrel");
    for (int i = 0; i < presses; ++i) QTest::mouseClick(toggle, Qt::LeftButton);
    const bool dark = presses % 2 == 0;
    const Look& look = dark ? kDark : kLight;
    QCOMPARE(f.ctx->ombrelvar, dark ? 1 : 0);
    QCOMPARE(toggle->text(), QString("Ombrel mode on/off"));  // the toggle changes no text

    f.window.root->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.root));

    // A themed label: its background, and its text drawn in the label colour.
    auto* label = f.find<QLabel>("playlabel");
    QCOMPARE(pixel_of(label, 1, 1), look.label_bg);
    QVERIFY(count_pixels(label, look.label_fg) > 5);
    // A plain frame: the Player's left column, in its 6 pixel margin.
    QCOMPARE(pixel_of(f.window.frametab31, 2, 2), look.frame_bg);
    // The tabs: the selected one pink, the others in the tab colours.
    QTabBar* bar = f.window.tabs1->tabBar();
    const QRect selected = bar->tabRect(0);
    const QRect other = bar->tabRect(1);
    QCOMPARE(pixel_of(bar, selected.left() + 3, selected.top() + 3), QColor("#ffc0cb"));
    QCOMPARE(pixel_of(bar, other.left() + 3, other.top() + 3), look.tab_bg);
    QVERIFY(count_pixels(bar, look.tab_fg, other) > 5);
    QVERIFY(count_pixels(bar, Qt::black, selected) > 5);  // selected text is black
    // The classic check buttons, coloured directly.
    for (const char* name : {"bufferbox", "checkchanmap", "checkbackend"}) {
        auto* box = f.find<QCheckBox>(name);
        box->resize(box->sizeHint());
        QCOMPARE(pixel_of(box, box->width() - 2, box->height() / 2), look.check_bg);
        QVERIFY2(count_pixels(box, look.check_fg) > 5, name);
        const QPoint c = indicator_centre(box);
        QCOMPARE(pixel_of(box, c.x(), c.y()), look.check_indicator);
    }
    // The logo label.
    auto* logo = f.find<QLabel>("planetimagelabel");
    QCOMPARE(pixel_of(logo, 1, 1), look.logo_bg);
}

void LooksTest::tabFont() {
    MainWindowFixture f(false);
    QCOMPARE(f.window.tabs1->tabBar()->font().pointSize(), qz::tab_font_point_size());
#if defined(Q_OS_LINUX)
    QCOMPARE(qz::tab_font_point_size(), 11);
#endif
    // Switching looks leaves the tab font alone.
    qz::ombrel(*f.ctx, f.window);
    QCOMPARE(f.window.tabs1->tabBar()->font().pointSize(), qz::tab_font_point_size());
}

// A How To Use window opened in the dark look keeps its black background after
// a switch to the light look, while its labels take the light colours.
void LooksTest::secondaryWindowKeepsItsBackground() {
    MainWindowFixture f(false);
    QWidget* how = qz::howtouse(*f.ctx, f.window.root);
    QVERIFY(QTest::qWaitForWindowExposed(how));
    QCOMPARE(how->palette().color(QPalette::Window), QColor(Qt::black));
    qz::ombrel(*f.ctx, f.window);
    QCoreApplication::processEvents();
    QCOMPARE(how->palette().color(QPalette::Window), QColor(Qt::black));
    QLabel* heading = nullptr;
    for (QLabel* l : how->findChildren<QLabel*>()) {
        if (l->text() == "How To Use") heading = l;
    }
    QVERIFY(heading);
    QCOMPARE(pixel_of(heading, 1, 1), QColor(Qt::white));
    QVERIFY(count_pixels(heading, Qt::black) > 5);
    // The speaker picture's label stays black in both looks.
    auto* speakers = how->findChild<QLabel*>("speakerslabel");
    QCOMPARE(pixel_of(speakers, 1, 1), QColor(Qt::black));
    delete how;
}

namespace {

// What the window shows where `widget` is, as the backing store holds it:
// what a user sees after partial redraws, unlike grab(), which paints afresh.
QImage on_screen(QWidget* widget) {
    QWidget* window = widget->window();
    const QRect where(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->windowHandle()
        ->screen()
        ->grabWindow(window->winId(), where.x(), where.y(), where.width(), where.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Shows the Player tab of `f`'s window after `presses` of the theme toggle.
QLabel* show_player(MainWindowFixture& f, int presses) {
    auto* toggle = f.find<QPushButton>("buttonombrel");
    for (int i = 0; i < presses; ++i) QTest::mouseClick(toggle, Qt::LeftButton);
    f.window.root->show();
    if (!QTest::qWaitForWindowExposed(f.window.root)) return nullptr;
    f.window.tabs1->setCurrentIndex(0);
    f.window.root->repaint();
    return f.find<QLabel>("elapsedlabel");
}

}  // namespace

void LooksTest::elapsedLabelDrawsCleanly_data() {
    QTest::addColumn<int>("presses");
    QTest::newRow("dark") << 0;
    QTest::newRow("light") << 1;
}

// The clock label is redrawn alone each second: after a tab switch, several
// times and a look switch, it must look exactly like a fresh label showing the
// same time, with nothing of earlier texts or of other tabs left under it.
void LooksTest::elapsedLabelDrawsCleanly() {
    QFETCH(int, presses);
    const QString last = QStringLiteral("0:07 / 0:20");
    QImage seen;
    {
        MainWindowFixture f(false);
        // Start where another tab's widgets lie under the label's place.
        f.window.tabs1->setCurrentIndex(2);
        QLabel* label = show_player(f, 0);
        QVERIFY(label);
        for (const char* text : {"0:00 / 0:20", "0:18 / 0:20", "0:29 / 0:20", "0:13 / 0:20"}) {
            label->setText(QString::fromLatin1(text));
            label->repaint();
        }
        for (int i = 0; i < presses + 2; ++i) {
            qz::ombrel(*f.ctx, f.window);
            label->repaint();
        }
        // The transport may have put its own time there meanwhile.
        label->setText(last);
        label->repaint();
        seen = on_screen(label);
    }
    MainWindowFixture fresh(false);
    QLabel* label = show_player(fresh, presses);
    QVERIFY(label);
    label->setText(last);
    label->repaint();
    const QImage expected = on_screen(label);
    QCOMPARE(seen.size(), expected.size());
    QVERIFY2(seen == expected, "the clock label differs from a fresh one with the same text");
    // And it is drawn in the look's colours, not on a box of its own.
    const Look& look = presses % 2 == 0 ? kDark : kLight;
    QCOMPARE(expected.pixelColor(1, 1), look.label_bg);
}

QTEST_MAIN(LooksTest)
#include "looks_qtest.moc"
