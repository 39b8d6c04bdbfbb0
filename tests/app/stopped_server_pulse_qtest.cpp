// A sound server that has stopped answering (SIGSTOP) never freezes the
// window in PulseAudio mode: "Save settings", Apply in the Speakers window's
// map editor (which presses Save) and opening the Speakers window list the
// devices on workers, and the window keeps answering while they wait.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/settings_controls_qt.h"
#include "app/speakers_window_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/audio_system.h"
#include "support/main_window_fixture_qt.h"
#include "support/private_pulse_server.h"

namespace qz {

class StoppedServerTest : public QObject {
    Q_OBJECT

  private slots:
    void windowAnswersWhileDevicesAreListed() {
        test::PrivatePulseServer server;
        const std::string previous = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
        ::setenv("PULSE_SERVER", server.address().c_str(), 1);
        struct Restore {
            std::string value;
            ~Restore() { ::setenv("PULSE_SERVER", value.c_str(), 1); }
        } restore{previous};

        test::MainWindowFixture f{false};
        AppContext& ctx = *f.ctx;
        ConsoleCapture console{false};
        AudioSystem audio;
        ctx.mode = BackendMode::PulseAudio;
        audio.load_backend(BackendMode::PulseAudio);
        ctx.output.backend = &audio.backend();
        f.find<QCheckBox>("checkbackend")->setChecked(true);  // no restart
        connect_settings_controls(ctx, f.window, audio);
        connect_speakers_window(ctx, f.window);
        QVERIFY(!audio.backend().outputs().empty());  // connected before the server stops

        // The window's heartbeat.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        tick.start(10);
        QTest::qWait(100);
        worst = 0;

        server.freeze();
        QElapsedTimer step;
        step.start();
        f.find<QPushButton>("buttonsubmitchannel")->click();
        std::cout << "[ stopped server ] Save: " << step.restart() << " ms" << std::endl;
        QTest::qWait(50);
        step.restart();
        f.find<QPushButton>("buttonspeakers")->click();
        std::cout << "[ stopped server ] Speakers...: " << step.restart() << " ms" << std::endl;
        QWidget* speakers = nullptr;
        QTRY_VERIFY((speakers = f.window.root->findChild<QWidget*>("speakerswindow")));
        QTest::qWait(50);
        step.restart();
        speakers->findChild<QPushButton*>("mapapply")->click();
        std::cout << "[ stopped server ] Apply: " << step.restart() << " ms" << std::endl;
        // Every listing gives up at the back end's time limit; until then the
        // labels say that the answer is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.recorder.text("labelsoundcard").find("listing...") == std::string::npos, 30000);
        QVERIFY(wait_for_workers(std::chrono::seconds(30)));
        QTest::qWait(50);
        tick.stop();
        server.thaw();

        std::cout << "[ stopped server ] the window's longest wait: " << worst << " ms"
                  << std::endl;
        // Generous: the listing itself waits five seconds for the server.
        QVERIFY2(worst < 2000, qPrintable(QString("the window froze for %1 ms").arg(worst)));
        speakers->close();
        QCoreApplication::processEvents();
    }
};

}  // namespace qz

QTEST_MAIN(qz::StoppedServerTest)
#include "stopped_server_pulse_qtest.moc"
