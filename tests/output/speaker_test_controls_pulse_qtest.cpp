// The speaker test buttons as the window wires them, in PulseAudio mode on
// the test sound server: a click shows the "Info" box and turns the button
// into "Stop audio test"; a second click stops the test and gives the button
// its start text back.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/speaker_test_controls_qt.h"
#include "app/ui_bridge_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"

namespace qz {

class SpeakerTestControlsTest : public QObject {
    Q_OBJECT

  private slots:
    void clickStartsAndSecondClickStops_data() {
        QTest::addColumn<int>("test");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("start_text");
        QTest::newRow("channels") << 0 << "buttontest"
                                  << "Test 4.0 audio";
        QTest::newRow("levels") << 1 << "buttontest2"
                                << "Test 4.0 Levels";
    }
    void clickStartsAndSecondClickStops() {
        QFETCH(int, test);
        QFETCH(QString, button);
        QFETCH(QString, start_text);
        PulseBackend backend;
        QWidget root;
        auto* b = new QPushButton(test == 0 ? "Test 4.0 Channels" : "Test 4.0 Levels", &root);
        b->setObjectName(button);
        QtUiBridge bridge;
        bridge.set_root(&root);
        AppContext ctx(bridge);
        ctx.mode = BackendMode::PulseAudio;
        PulseAudioOutput output(backend);
        ctx.output.backend = &output;
        ConsoleCapture console(false);
        connect_speaker_tests(ctx, bridge);
        bridge.connect_buttons();

        QString box_title;
        QTimer dismiss;
        QObject::connect(&dismiss, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box_title = box->windowTitle();
                box->accept();
            }
        });
        dismiss.start(20);

        b->click();
        QTRY_COMPARE_WITH_TIMEOUT(b->text(), QString("Stop audio test"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(box_title, QString("Info"), 3000);
        QTest::qWait(1500);  // past the second's wait: the tones play
        b->click();
        QTRY_COMPARE_WITH_TIMEOUT(b->text(), start_text, 3000);
        // The test's worker ends at once (the stop silenced it) and leaves
        // the button as it is.
        const std::vector<std::string> done =
            test == 0 ? std::vector<std::string>{"Donezo with test audio"}
                      : std::vector<std::string>{};
        QTRY_VERIFY_WITH_TIMEOUT(console.lines() == done, 3000);
        QTest::qWait(300);
        QCOMPARE(b->text(), start_text);
        QVERIFY(console.lines() == done);
    }
};

}  // namespace qz

QTEST_MAIN(qz::SpeakerTestControlsTest)
#include "speaker_test_controls_pulse_qtest.moc"
