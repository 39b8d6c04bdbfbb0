// What a screen reader finds: every interactive widget of every window (the
// main window's three tabs, the information windows, the metadata viewer, the
// track info form, the device dialog and a message box) has a name, and the
// keyboard can reach it. The names are read as assistive technology reads
// them, through Qt's accessibility interface (a button is named by its text
// unless it has a name of its own; an entry or a menu only by its own).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>
#include <QtTest>

#include "app/info_windows_qt.h"
#include "creator/track_info_form_qt.h"
#include "output/device_dialog_qt.h"
#include "support/main_window_fixture_qt.h"

namespace qz {
namespace {

// Widgets a user acts on. A scroll bar that belongs to a scrolled area is part
// of that area; a label that reacts to clicks (a link) is interactive.
bool interactive(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w) &&
        qobject_cast<const QAbstractScrollArea*>(
            w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr)) {
        return false;
    }
    if (qobject_cast<const QAbstractScrollArea*>(w->parentWidget())) {
        // The viewport and the inner parts of a list or text area.
        if (!qobject_cast<const QAbstractButton*>(w)) return false;
    }
    if (qobject_cast<const QLabel*>(w)) return w->cursor().shape() == Qt::PointingHandCursor;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QTabBar*>(w);
}

// The name a screen reader gives `w`. On Linux a menu's (or an entry's)
// accessible text is its current value and the label beside it comes as a
// "labelled by" relation, so for those the label is the name.
QString name_of(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a) return {};
    if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)) {
        const auto labels = a->relations(QAccessible::Label);
        if (!labels.isEmpty() && labels.front().first) {
            return labels.front().first->text(QAccessible::Name);
        }
        return w->accessibleName();
    }
    return a->text(QAccessible::Name);
}

QString describe(const QWidget* w) {
    return QStringLiteral("%1 '%2' in %3")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
             w->window()->objectName());
}

// Every interactive widget of `window` without a name, or that the keyboard
// cannot reach.
QStringList faults_of(QWidget* window) {
    QStringList faults;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        // Windows of their own (a secondary window is a child of the main
        // one) are walked on their own.
        if (w->window() != window) continue;
        if (!interactive(w) || !w->isVisibleTo(window)) continue;
        if (name_of(w).trimmed().isEmpty()) faults << QStringLiteral("no name: ") + describe(w);
        // A scroll bar moves what it scrolls, which the keyboard reaches.
        if (!(w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QScrollBar*>(w)) {
            faults << QStringLiteral("not reached by the keyboard: ") + describe(w);
        }
    }
    return faults;
}

}  // namespace

class AccessibleNamesTest : public QObject {
    Q_OBJECT

  private slots:
    void everyControlOfEveryWindowHasAName() {
        test::MainWindowFixture f(true);
        f.window.root->show();
        QWidget* root = f.window.root;

        OpenFileRecord record;
        record.filename0 = "/music/song.4.qolm";
        record.metaitems = 1;
        record.metalist_has_count = true;
        record.metalist_count = 1;
        record.metalist = {TagPair{"trck", "Song"}};

        QList<QWidget*> windows = {root,
                                   howtouse(*f.ctx, root),
                                   supporttime(*f.ctx, root),
                                   headertime(*f.ctx, root),
                                   showmetainfo(*f.ctx, record.filename0, record, root),
                                   addtrackinfo(*f.ctx),
                                   choosedevice(root, {"1. pulse, Max output channels: 32"},
                                                f.ctx->ombrelvar, [](const std::string&) {})};
        auto* box = new QMessageBox(QMessageBox::Information, "Error",
                                    "Something went wrong.\n\nThe cause", QMessageBox::Ok, root);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        windows << box;

        QStringList faults;
        int checked = 0;
        for (QWidget* w : windows) {
            QVERIFY(w);
            faults << faults_of(w);
            for (QWidget* c : w->findChildren<QWidget*>()) checked += interactive(c) ? 1 : 0;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        // The walk did see the controls it judges (the main window alone has
        // well over twenty).
        QVERIFY2(checked > 30, qPrintable(QString::number(checked)));
        for (QWidget* w : windows) {
            if (w != root) w->close();
        }
    }

    void theNamesAreTheVisibleTextsOrTheLabelsBeside_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("name");
        QTest::newRow("play") << "buttonplay"
                              << "Play .qolm file";
        QTest::newRow("prebuffer") << "bufferbox"
                                   << "Pre-Buffer entire song before playback";
        QTest::newRow("volume") << "volumemenu"
                                << "Volume";
        QTest::newRow("output_name") << "entryqolm"
                                     << "Output name";
        QTest::newRow("header_override") << "entryoverride"
                                         << "Manual .wav header length override in bytes";
        QTest::newRow("map_40") << "option1"
                                << "Output channels for 4.0 channels";
        QTest::newRow("save") << "buttonsubmitchannel"
                              << "Save settings";
    }

    void theNamesAreTheVisibleTextsOrTheLabelsBeside() {
        QFETCH(QString, widget);
        QFETCH(QString, name);
        test::MainWindowFixture f(false);
        auto* w = f.find<QWidget>(widget.toLatin1().constData());
        QVERIFY(w);
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)) {
            // Its own name, and the label beside it as its relation.
            QCOMPARE(w->accessibleName(), name);
            QVERIFY(
                !QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label).isEmpty());
        } else {
            QCOMPARE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name), name);
        }
    }

    // The progress bars of creating and buffering: hidden until a worker
    // shows them, then a progress bar to assistive technology with the
    // percentage as its value; creating's has a named Cancel button beside.
    void progressBarsAreShownAndAccessible_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("name");
        QTest::newRow("creating") << "createprogress"
                                  << "Creating the .qolm file";
        QTest::newRow("buffering") << "bufferprogress"
                                   << "Buffering";
    }

    void progressBarsAreShownAndAccessible() {
        QFETCH(QString, group);
        QFETCH(QString, name);
        test::MainWindowFixture f(false);
        f.window.root->show();
        auto* w = f.find<QWidget>(group.toLatin1().constData());
        QVERIFY(w);
        // (Shown or hidden on its own: its tab may not be the current one.)
        QVERIFY(w->isHidden());
        f.bridge.set_progress(group.toStdString(), 42);
        QVERIFY(!w->isHidden());
        auto* bar = qobject_cast<QProgressBar*>(w);
        if (!bar) bar = w->findChild<QProgressBar*>();
        QVERIFY(bar);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(a->role(), QAccessible::ProgressBar);
        QCOMPARE(a->text(QAccessible::Name), name);
        QVERIFY(a->valueInterface());
        QCOMPARE(a->valueInterface()->currentValue().toInt(), 42);
        QVERIFY(bar->text().contains("42%"));
        if (group == "createprogress") {
            auto* cancel = w->findChild<QPushButton*>("buttoncancelcreate");
            QVERIFY(cancel && !cancel->isHidden());
            QCOMPARE(QAccessible::queryAccessibleInterface(cancel)->text(QAccessible::Name),
                     QString("Cancel creating"));
        }
        f.bridge.set_progress(group.toStdString(), -1);
        QVERIFY(w->isHidden());
    }

    void theTrackInfoEntriesAreNamedByTheirLabels() {
        test::MainWindowFixture f(false);
        QWidget* form = addtrackinfo(*f.ctx);
        const struct {
            const char* entry;
            const char* name;
        } rows[] = {{"entrytrackname", "Track name"},
                    {"entryartistname", "Artist name"},
                    {"entryalbumname", "Album name"},
                    {"entrytracknum", "Track number"},
                    {"entryyear", "Year released"}};
        for (const auto& r : rows) {
            auto* e = form->findChild<QLineEdit*>(r.entry);
            QVERIFY(e);
            QCOMPARE(e->accessibleName(), QString(r.name));
            QCOMPARE(name_of(e).trimmed(), QString(r.name) + ":");
        }
        form->close();
    }
};

}  // namespace qz

QTEST_MAIN(qz::AccessibleNamesTest)
#include "accessible_names_qtest.moc"
