// The Player's transport widgets and keys: the elapsed-time label against
// what the sink's monitor recorded while a real playback runs, and what the
// keys and the position slider ask of the playback.

#include <QKeySequence>
#include <QLabel>
#include <QSlider>
#include <QtTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "app/actions_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "output/audio_system.h"
#include "playback/playback_control.h"
#include "support/main_window_fixture_qt.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"

namespace qz {

namespace {

constexpr int kRate = 44100;

// Seconds of "m:ss" before the slash of the label's text.
double shown_seconds(const QString& text) {
    const QString elapsed = text.section(" / ", 0, 0);
    return elapsed.section(':', 0, 0).toDouble() * 60 + elapsed.section(':', 1, 1).toDouble();
}

}  // namespace

class TransportControlsTest : public QObject {
    Q_OBJECT

  private slots:
    void elapsedTimeFollowsWhatIsHeard() {
        test::MainWindowFixture f(false);
        AudioSystem audio;
        QVERIFY(audio.portaudio_ready());
        const int device = test::portaudio_device_named("pulse");
        QVERIFY(device >= 0);
        AppContext& ctx = *f.ctx;
        ctx.output.backend = &audio.backend();
        ctx.output.devicechoice = device;
        ConsoleCapture console(false);
        const auto ints = test::test_signal(kRate * 4, 2, 16, 31);
        test::open_record(ctx, test::write_signal_file("transport_label.qolm", 2, 16, kRate, ints),
                          2, 16);
        auto* label = f.find<QLabel>("elapsedlabel");
        QVERIFY(label);
        QCOMPARE(label->accessibleName(), QString("Elapsed time"));
        QTRY_COMPARE(label->text(), QString("0:00 / 0:04"));

        auto rec = test::PulseRecorder::octo();
        request_play(ctx);
        // Read side by side, several times across the seconds' edges: the
        // label (refreshed ten times a second) against the recording's clock.
        int checked = 0;
        QVERIFY(QTest::qWaitFor(
            [&] { return test::sounding_frames(rec->samples(), rec->channels()) > kRate / 2; },
            15000));
        for (int i = 0; i < 12; ++i) {
            QTest::qWait(200);
            const double heard =
                static_cast<double>(test::sounding_frames(rec->samples(), rec->channels())) / kRate;
            if (heard >= 3.7) break;
            const double shown = shown_seconds(label->text());
            QVERIFY2(shown >= std::floor(heard - 0.25) && shown <= std::floor(heard + 0.25),
                     qPrintable(
                         QString("label %1 while %2 s were heard").arg(label->text()).arg(heard)));
            QVERIFY(label->text().endsWith(" / 0:04"));
            ++checked;
        }
        QVERIFY(checked >= 5);
        endqolm(ctx);
        QVERIFY(test::wait_for_engine_release(ctx));
        QTRY_COMPARE(label->text(), QString("0:00 / 0:04"));
    }

    // Ctrl+Space pauses and resumes a playback; Ctrl+Left and Ctrl+Right ask
    // for a seek 5 s either side of the clock, never before the start; the
    // slider asks for the place it is moved to.
    void keysAndSliderAskThePlayback() {
        test::MainWindowFixture f(false);
        AppContext& ctx = *f.ctx;
        ConsoleCapture console(false);
        const auto ints = test::test_signal(kRate * 20, 2, 16, 32);
        test::open_record(ctx, test::write_signal_file("transport_keys.qolm", 2, 16, kRate, ints),
                          2, 16);
        f.window.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.root));

        // Nothing plays: the seek keys ask nothing.
        QTest::keyClick(f.window.root, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(ctx.playback.seek_to.load(), std::int64_t{-1});

        ctx.playback.currentplay = 1;  // as an engine holds it
        ctx.playback.meters.reset(kRate);
        ctx.playback.meters.publish_position(kRate * 7, kRate * 8, false,
                                             std::chrono::steady_clock::now());
        QTest::keyClick(f.window.root, Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(ctx.playback.pauser.load());
        QTest::keyClick(f.window.root, Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(!ctx.playback.pauser.load());

        QTest::keyClick(f.window.root, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(ctx.playback.seek_to.exchange(-1), std::int64_t{kRate * 12});
        QTest::keyClick(f.window.root, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(ctx.playback.seek_to.exchange(-1), std::int64_t{kRate * 2});
        ctx.playback.meters.publish_position(kRate * 3, kRate * 4, false,
                                             std::chrono::steady_clock::now());
        QTest::keyClick(f.window.root, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(ctx.playback.seek_to.exchange(-1), std::int64_t{0});

        auto* slider = f.find<QSlider>("positionslider");
        QVERIFY(slider);
        QCOMPARE(slider->accessibleName(), QString("Position"));
        QTRY_COMPARE(slider->maximum(), 20000);
        QTRY_COMPARE(slider->value(), 3000);  // follows the clock
        // The label keeps one size, wide enough for any time of the track,
        // so each second redraws it alone and never clips it.
        auto* label = f.find<QLabel>("elapsedlabel");
        QVERIFY(label);
        QTRY_COMPARE(label->text(), QString("0:03 / 0:20"));
        QCOMPARE(label->minimumSize(), label->maximumSize());
        QVERIFY(label->width() >= label->sizeHint().width());
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance("9:99 / 9:99"));
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(ctx.playback.seek_to.exchange(-1), std::int64_t{kRate * 8});
        ctx.playback.currentplay = 0;
    }

    // The track's length is taken at each open, also when the same path is
    // opened again after the file changed on disk.
    void lengthIsTakenAtEachOpen() {
        test::MainWindowFixture f(false);
        AppContext& ctx = *f.ctx;
        auto* label = f.find<QLabel>("elapsedlabel");
        auto* slider = f.find<QSlider>("positionslider");
        QVERIFY(label && slider);
        const std::string path = test::write_signal_file("transport_length.qolm", 2, 16, kRate,
                                                         test::test_signal(kRate * 20, 2, 16, 33));
        test::open_record(ctx, path, 2, 16);
        QTRY_COMPARE(label->text(), QString("0:00 / 0:20"));
        QTRY_COMPARE(slider->maximum(), 20000);

        QCOMPARE(test::write_signal_file("transport_length.qolm", 2, 16, kRate,
                                         test::test_signal(kRate * 70, 2, 16, 34)),
                 path);
        test::open_record(ctx, path, 2, 16);
        QTRY_COMPARE(label->text(), QString("0:00 / 1:10"));
        QTRY_COMPARE(slider->maximum(), 70000);
    }
};

}  // namespace qz

QTEST_MAIN(qz::TransportControlsTest)
#include "transport_pulse_qtest.moc"
