// A sound server that dies (SIGKILL) or stops answering (SIGSTOP) while
// PortAudio plays through ALSA's "pulse" device: the engine notices within
// about two seconds, prints its failure line with the cause, shows the
// "Error" box with that cause and leaves the window saying that nothing
// plays. The window answers throughout (a timer on the UI thread is never
// late by half a second), and once Stop has been pressed and the server is
// back, a new playback plays to its end.
//
// The server is a private one of this test, so the shared test server stays
// untouched; ALSA's pulse device reaches it through PULSE_SERVER, which
// libpulse reads at each connection.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/ui_bridge_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "output/audio_system.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "support/playback_fixture.h"
#include "support/private_pulse_server.h"

namespace qz {

namespace {

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

std::string testing_lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + " | ";
    return all;
}

// Runs the event loop until `done` or `limit` ms have passed; the time taken.
template <typename Done>
qint64 wait_until(Done done, qint64 limit) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit) QTest::qWait(20);
    return t.elapsed();
}

}  // namespace

class DeviceLossTest : public QObject {
    Q_OBJECT

  private slots:
    void portaudioNoticesALostServer_data() {
        QTest::addColumn<bool>("freeze");
        QTest::addColumn<bool>("prebuffer");
        QTest::newRow("killed_streaming") << false << false;
        QTest::newRow("frozen_streaming") << true << false;
        QTest::newRow("killed_prebuffered") << false << true;
        QTest::newRow("frozen_prebuffered") << true << true;
    }

    void portaudioNoticesALostServer() {
        QFETCH(bool, freeze);
        QFETCH(bool, prebuffer);
        test::PrivatePulseServer server;
        const std::string shared_server =
            std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
        ::setenv("PULSE_SERVER", server.address().c_str(), 1);
        struct RestoreServer {
            std::string value;
            ~RestoreServer() { ::setenv("PULSE_SERVER", value.c_str(), 1); }
        } restore{shared_server};

        AudioSystem audio;
        QVERIFY(audio.portaudio_ready());
        QWidget root;
        auto* label = new QLabel(&root);
        label->setObjectName("playlabel");
        QtUiBridge bridge;
        bridge.set_root(&root);
        AppContext ctx(bridge);
        ctx.mode = BackendMode::PortAudio;
        ctx.output.backend = &audio.backend();
        ctx.output.devicechoice = test::portaudio_device_named("pulse");
        QVERIFY(ctx.output.devicechoice.load() >= 0);
        ctx.controls.buffervar = prebuffer ? 1 : 0;
        ConsoleCapture console;
        const auto ints = test::test_signal(44100 * 30, 2, 16);
        const std::string path = test::write_signal_file("loss.qolm", 2, 16, 44100, ints);
        test::open_record(ctx, path, 2, 16);

        // The UI thread's heartbeat, and whoever dismisses the boxes.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        std::vector<QString> boxes;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text());
                box->close();
            }
        });
        last = clock.elapsed();
        tick.start(50);

        std::jthread play([&] { getqolminfo_play(ctx, path); });
        // Whatever fails below, the engine is stopped and the server answers
        // again before the threads are joined.
        struct Cleanup {
            std::function<void()> run;
            ~Cleanup() { run(); }
        } cleanup{[&] {
            endqolm(ctx);
            server.thaw();
            test::wait_for_engine_release(ctx);
        }};
        QVERIFY(wait_until([&] { return label->text() == "   Playing"; }, 20000) < 20000);
        QTest::qWait(2000);  // well into the playback: the device runs steadily
        worst = 0;
        if (freeze) {
            server.freeze();
        } else {
            server.kill();
        }
        const qint64 took = wait_until(
            [&] { return has_line_starting(console.lines(), "Something went wrong"); }, 10000);
        QTest::qWait(300);  // the box and the label reach the window
        tick.stop();

        const auto lines = console.lines();
        QVERIFY2(took < 3000, qPrintable(QString("reported after %1 ms").arg(took)));
        QVERIFY2(worst < 500, qPrintable(QString("the UI thread missed %1 ms").arg(worst)));
        const auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Something went wrong", 0) == 0;
        });
        QVERIFY(failure + 1 < lines.end());
        const std::string cause = *(failure + 1);
        QVERIFY2(cause.find("output device") != std::string::npos, cause.c_str());
        QCOMPARE(boxes.size(), std::size_t{1});
        QVERIFY2(
            boxes.front().startsWith("Something went wrong.\n\n" + QString::fromStdString(cause)),
            qPrintable(boxes.front()));
        QCOMPARE(label->text(), QString(kStoppedAfterError));
        QCOMPARE(bridge.play_state(), PlayButtonState::Idle);
        QCOMPARE(ctx.playback.currentplay.load(), 1);

        // Stop, the server back, and a short playback plays to its end.
        endqolm(ctx);
        play.join();
        if (freeze) {
            server.thaw();
        } else {
            server.start();
        }
        QVERIFY(test::wait_for_engine_release(ctx));
        const auto short_ints = test::test_signal(44100 / 2, 2, 16);
        const std::string short_path =
            test::write_signal_file("after_loss.qolm", 2, 16, 44100, short_ints);
        test::open_record(ctx, short_path, 2, 16);
        console.clear();
        boxes.clear();
        tick.start(50);
        std::jthread again([&] { getqolminfo_play(ctx, short_path); });
        const char* end_line = prebuffer ? "Stopped" : "Queue empty, ending";
        wait_until(
            [&] {
                const auto l = console.lines();
                return std::find(l.begin(), l.end(), end_line) != l.end() ||
                       has_line_starting(l, "Something went wrong");
            },
            20000);
        again.join();
        QVERIFY2(
            test::wait_for_engine_release(ctx),
            qPrintable(QString::fromStdString(testing_lines(console.lines()) + " currentplay " +
                                              std::to_string(ctx.playback.currentplay.load()))));
        tick.stop();
        const auto after = console.lines();
        QVERIFY2(!has_line_starting(after, "Something went wrong"),
                 qPrintable(QString::fromStdString(after.back())));
        QVERIFY(std::find(after.begin(), after.end(), end_line) != after.end());
        QCOMPARE(ctx.playback.currentplay.load(), 0);
        QVERIFY(boxes.empty());
    }
};

}  // namespace qz

QTEST_MAIN(qz::DeviceLossTest)
#include "device_loss_pulse_qtest.moc"
