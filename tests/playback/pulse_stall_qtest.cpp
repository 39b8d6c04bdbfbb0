// A sound server that stops answering (SIGSTOP) during PulseAudio streaming
// never freezes the window: a timer on the UI thread keeps firing while the
// engine waits on the server, reports the stall and shows its "Error" box.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <thread>

#include "app/ui_bridge_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "support/playback_fixture.h"
#include "support/private_pulse_server.h"

namespace qz {

class PulseStallTest : public QObject {
    Q_OBJECT

  private slots:
    void windowAnswersWhileTheServerIsFrozen() {
        test::PrivatePulseServer server;
        PulseBackend backend(PulseOptions{server.address()});  // the program's own time limits
        QWidget root;
        QtUiBridge bridge;
        bridge.set_root(&root);
        AppContext ctx(bridge);
        ctx.mode = BackendMode::PulseAudio;
        PulseAudioOutput output(backend);
        ctx.output.backend = &output;
        ConsoleCapture console;
        const auto ints = test::test_signal(44100 * 30, 2, 16);
        const std::string path = test::write_signal_file("stall.qolm", 2, 16, 44100, ints);
        {
            std::lock_guard lock(ctx.file.mutex);
            ctx.file.record.filename0 = path;
            ctx.file.record.numchan00 = 2;
            ctx.file.record.bitdepth00 = 16;
            ctx.file.record.samplerate00 = 44100;
            ctx.file.record.headsize00 = 50;
        }

        // The UI thread's heartbeat, and whoever dismisses the boxes.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        int boxes = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->close();
                ++boxes;
            }
        });
        tick.start(50);

        std::thread play([&] { getqolminfo_play(ctx, path); });
        QTest::qWait(1000);
        worst = 0;
        server.freeze();
        QTest::qWait(10000);
        server.thaw();
        QTest::qWait(500);
        tick.stop();

        QVERIFY2(worst < 500, qPrintable(QString("the UI thread missed %1 ms").arg(worst)));
        const auto lines = console.lines();
        QVERIFY(std::find(lines.begin(), lines.end(), "Something went wrong.") != lines.end());
        QVERIFY(boxes >= 1);
        endqolm(ctx);
        play.join();
        QCoreApplication::processEvents();
    }
};

}  // namespace qz

QTEST_MAIN(qz::PulseStallTest)
#include "pulse_stall_qtest.moc"
