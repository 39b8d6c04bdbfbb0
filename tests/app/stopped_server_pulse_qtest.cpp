// A sound server that has stopped answering (SIGSTOP) never freezes the
// window in PulseAudio mode: "Save settings", Apply in the Speakers window's
// map editor (which presses Save), opening the Speakers window and the
// back-end switch (which keeps the chosen device by name before it restarts)
// list the devices on workers, and the window keeps answering while they
// wait.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/settings_controls_qt.h"
#include "app/speakers_window_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/audio_system.h"
#include "output/persistent_settings.h"
#include "output/settings_save.h"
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
        ctx.restart_args = {"qolm-zarno", "--soundcard"};
        audio.load_backend(BackendMode::PulseAudio);
        ctx.output.backend = &audio.backend();
        f.find<QCheckBox>("checkbackend")->setChecked(true);  // no restart yet
        // The restart of the back-end switch: what the new run would start
        // with is read when it would start, and the program stays.
        std::atomic<bool> restarted{false};
        std::vector<std::string> restart_args;
        BackendMode kept_backend = BackendMode::PulseAudio;
        Restarter restarter{[] {},
                            [&](const std::vector<std::string>& args) {
                                restart_args = args;
                                kept_backend =
                                    load_settings_file(settings_file_path()).settings.backend;
                                restarted = true;
                                throw std::runtime_error("not replaced in this test");
                            }};
        connect_settings_controls(ctx, f.window, audio, restarter);
        connect_speakers_window(ctx, f.window);
        QVERIFY(audio.backend().outputs().size() >= 2);  // connected before the server stops

        // The window's heartbeat: the longest wait between two beats, by what
        // the window was doing then.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        std::string doing = "idle";
        std::map<std::string, qint64> worst;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst[doing] = std::max(worst[doing], now - last);
            last = now;
        });
        tick.start(10);
        QTest::qWait(100);
        worst.clear();
        const auto act = [&](const char* name, const std::function<void()>& click) {
            doing = name;
            click();
            QTest::qWait(50);
        };

        server.freeze();
        act("Save", [&] { f.find<QPushButton>("buttonsubmitchannel")->click(); });
        QWidget* speakers = nullptr;
        act("Speakers...", [&] { f.find<QPushButton>("buttonspeakers")->click(); });
        QTRY_VERIFY((speakers = f.window.root->findChild<QWidget*>("speakerswindow")));
        act("Apply", [&] { speakers->findChild<QPushButton*>("mapapply")->click(); });
        act("back-end switch", [&] {
            // A chosen device is kept by its name, which takes a listing.
            ctx.output.devicechoice = 1;
            f.find<QCheckBox>("checkbackend")->setChecked(false);
            f.find<QPushButton>("buttonsubmitchannel")->click();
        });
        // Every listing gives up at the back end's time limit; until then the
        // labels say that the answer is awaited. The workers are waited for
        // without blocking the window, whose heartbeat still counts.
        doing = "listings ending";
        QTRY_VERIFY_WITH_TIMEOUT(restarted.load(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            f.recorder.text("labelsoundcard").find("listing...") == std::string::npos, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(wait_for_workers(std::chrono::milliseconds(0)), 30000);
        QTest::qWait(50);
        tick.stop();
        server.thaw();

        qint64 longest = 0;
        std::string line = "[ stopped server ] the window's longest wait (ms):";
        for (const char* name :
             {"Save", "Speakers...", "Apply", "back-end switch", "listings ending"}) {
            line += std::string(" ") + name + " " + std::to_string(worst[name]) + ";";
            longest = std::max(longest, worst[name]);
        }
        std::cout << line << std::endl;
        // Generous: the listing itself waits five seconds for the server.
        QVERIFY2(longest < 2000, qPrintable(QString("the window froze for %1 ms").arg(longest)));
        // The switch kept the settings (the PortAudio mode asked for) before
        // it restarted, into PortAudio mode.
        QCOMPARE(kept_backend, BackendMode::PortAudio);
        QCOMPARE(restart_args, (std::vector<std::string>{"qolm-zarno"}));
        speakers->close();
        QCoreApplication::processEvents();
    }
};

}  // namespace qz

QTEST_MAIN(qz::StoppedServerTest)
#include "stopped_server_pulse_qtest.moc"
