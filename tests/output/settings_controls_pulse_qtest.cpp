// The device dialog and the Settings tab's buttons, on the real main window
// with the real PortAudio device list (the test sound server is up, so ALSA's
// "pulse" and "default" devices are listed).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/settings_controls_qt.h"
#include "base/console.h"
#include "output/audio_system.h"
#include "output/device_dialog_qt.h"
#include "output/device_selection.h"
#include "support/main_window_fixture_qt.h"

namespace qz {

class SettingsControlsTest : public QObject {
    Q_OBJECT

  private:
    static QWidget* open_dialog(int ombrelvar, std::vector<std::string> entries,
                                std::vector<std::string>* submitted) {
        // choosedevice builds the dialog with no parent and returns it; the lambda appends each
        // submitted entry text to the caller's vector, so a test can see exactly what Submit
        // delivered, or that nothing was delivered.
        return choosedevice(nullptr, entries, ombrelvar, [submitted](const std::string& choice) {
            submitted->push_back(choice);
        });
    }
    // The list and the Submit button are found by object name, so these lookups fail (return null)
    // if the dialog's names change.
    static QListWidget* list_of(QWidget* dialog) {
        return dialog->findChild<QListWidget*>(kDeviceListName);
    }
    static QPushButton* submit_of(QWidget* dialog) {
        return dialog->findChild<QPushButton*>(kDeviceSubmitName);
    }

  private slots:
    // A single AudioSystem lives for the whole run, made before the first test and destroyed after
    // the last; buttonsOfTheSettingsTab hands it to the Settings controls and reads its back end's
    // device list.
    void initTestCase() { audio_ = std::make_unique<AudioSystem>(); }
    void cleanupTestCase() { audio_.reset(); }

    void listsTheEntriesAndSubmitsTheSelectedOne() {
        ConsoleCapture console(false);
        std::vector<std::string> submitted;
        QPointer<QWidget> dialog = open_dialog(
            1, {"1. pulse, Max output channels: 32", "2. default, Max output channels: 32"},
            &submitted);
        QListWidget* list = list_of(dialog);
        QVERIFY(list);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("2. default, Max output channels: 32"));
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        // The dialog is not modal, so the test can go on driving it after it opens.
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QString("Choose your audio device"));
        list->setCurrentRow(1);
        submit_of(dialog)->click();
        QCOMPARE(submitted, std::vector<std::string>{"2. default, Max output channels: 32"});
        // QTRY_VERIFY is needed because the dialog is deleted later by the event loop, not at once
        // by the click; the QPointer turns null only then.
        QTRY_VERIFY(dialog.isNull());  // closed and deleted
    }

    void submitWithoutSelectionSaysPleaseSelect() {
        ConsoleCapture console(false);
        std::vector<std::string> submitted;
        QPointer<QWidget> dialog =
            open_dialog(0, {"1. pulse, Max output channels: 32"}, &submitted);
        console.clear();  // the icon line, when the picture is not at hand
        submit_of(dialog)->click();
        QVERIFY(submitted.empty());
        QVERIFY(console.lines() == std::vector<std::string>{"Please select"});
        QTRY_VERIFY(dialog.isNull());
    }

    // ombrelvar 1 is the dark look and 0 the light one; each row gives the background and text
    // colours the list must be drawn in.
    void coloursFollowTheLookWhenOpened_data() {
        QTest::addColumn<int>("ombrelvar");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::newRow("dark") << 1 << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("light") << 0 << QColor(Qt::white) << QColor(Qt::black);
    }
    void coloursFollowTheLookWhenOpened() {
        QFETCH(int, ombrelvar);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        ConsoleCapture console(false);
        std::vector<std::string> submitted;
        std::unique_ptr<QWidget> dialog(open_dialog(ombrelvar, {"1. WWWWWWWWWWWW"}, &submitted));
        // The dialog deletes itself on close by default; this is turned off so the unique_ptr is
        // its only owner and it is not deleted twice.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        QListWidget* list = list_of(dialog.get());
        const QRect row = list->visualItemRect(list->item(0));
        // More than half the viewport's pixels must be the background colour, and the first row
        // must show at least one pixel of the text colour.
        QVERIFY(test::count_pixels(list->viewport(), background, list->viewport()->rect()) >
                list->viewport()->width() * list->viewport()->height() / 2);
        QVERIFY(test::count_pixels(list->viewport(), text, row) > 0);
        QCOMPARE(test::pixel_of(dialog.get(), 1, 1), background);
        auto* heading = dialog->findChild<QLabel*>(kDeviceHeadingName);
        const int pink = test::count_pixels(heading, QColor(QStringLiteral("pink")));
        // Pink pixels in the heading appear only in the dark look.
        QCOMPARE(pink > 0, ombrelvar == 1);
    }

    void iconMissingIsReported() {
        QTemporaryDir empty;
        const QString old = QDir::currentPath();
        // With the working directory moved to an empty folder the icon cannot be found; the old
        // directory is restored right after the dialog is built, so later tests are not affected.
        QDir::setCurrent(empty.path());
        ConsoleCapture console(false);
        std::vector<std::string> submitted;
        std::unique_ptr<QWidget> dialog(open_dialog(1, {}, &submitted));
        QDir::setCurrent(old);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        // The missing icon is reported as one console line, and the dialog is still built with its
        // list.
        QVERIFY(console.lines() == std::vector<std::string>{"no root6 icon"});
        QVERIFY(list_of(dialog.get()));
    }

    // The Settings tab's buttons reach the handlers.
    void buttonsOfTheSettingsTab() {
        test::MainWindowFixture fx(true);
        // Wires the Settings tab's buttons in the fixture's window to the handlers, using the
        // fixture's context and the shared audio system.
        connect_settings_controls(*fx.ctx, fx.window, *audio_);
        ConsoleCapture console(false);

        // Change audio device: a dialog with the live list; entry 1 chosen.
        fx.find<QPushButton>("buttonhow")->click();
        QWidget* dialog = nullptr;
        // The device dialog is a top-level window; it is found by object name among the visible
        // ones.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(kDeviceDialogName) && w->isVisible()) dialog = w;
        }
        QVERIFY(dialog);
        // An empty console proves the icon was found, since a missing icon prints a line.
        QVERIFY2(console.lines().empty(), "the icon was found");
        const std::vector<OutputInfo> devices = audio_->backend().outputs();
        QListWidget* list = list_of(dialog);
        // The dialog opens at once; the list comes from a worker.
        QTRY_COMPARE(list->count(), static_cast<int>(devices.size()));
        QVERIFY(list->count() > 0);
        // While the worker is still listing, the list shows kListingText; the first row must be a
        // real device instead.
        QVERIFY(list->item(0)->text() != QLatin1String(kListingText));
        list->setCurrentRow(0);
        submit_of(dialog)->click();
        // The chosen row index is stored in devicechoice, and the sound-card label then shows that
        // device's line.
        QTRY_COMPARE(fx.ctx->output.devicechoice.load(), 0);
        QTRY_COMPARE(fx.recorder.text("labelsoundcard"),
                     "Sound card in use:\n" + device_line(devices.front()));

        // Save with untouched widgets (the entry typed into first).
        console.clear();
        fx.find<QLineEdit>("entryoverride")->setText(QStringLiteral("300"));
        fx.find<QPushButton>("buttonsubmitchannel")->click();
        const auto lines = console.lines();
        // Save prints five lines here; only the first, third and fifth are compared.
        QVERIFY(lines.size() == 5);
        QCOMPARE(lines[0], std::string("Custom channel mappings inactive"));
        QCOMPARE(lines[2],
                 std::string("Manual wav file header length for importation (creator tab): 300"));
        // The index follows "Choosing" with no blank, as the handler prints it.
        QCOMPARE(lines[4], std::string("Choosing0 as audio device"));
        QCOMPARE(fx.recorder.text("labelsaved"), std::string("  Settings updated"));

        // Select custom directory: the chooser (answered by the recorder).
        fx.recorder.queue_answer("/tmp/qolm-out");
        fx.find<QPushButton>("buttondir")->click();
        QCOMPARE(fx.ctx->output.customdir, std::string("/tmp/qolm-out"));
    }

  private:
    std::unique_ptr<AudioSystem> audio_;
};

}  // namespace qz

// QTEST_MAIN supplies main with a QApplication and runs each private slot in turn; the moc include
// is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(qz::SettingsControlsTest)
#include "settings_controls_pulse_qtest.moc"
