// The desktop's media controls acting on real sound: a client on a private
// session bus plays, pauses, seeks and stops through MPRIS while the sink's
// monitor records what the program plays through PortAudio.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QtTest>
#include <cmath>
#include <memory>
#include <string>

#include "app/mpris_qt.h"
#include "app/playback_controls_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "output/audio_system.h"
#include "playback/transport.h"
#include "support/main_window_fixture_qt.h"
#include "support/mpris_client_qt.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

constexpr int kRate = 44100;
const QString kPlayer = QString::fromLatin1(kMprisPlayerInterface);

QDBusMessage call(const QString& iface, const QString& method, const QVariantList& args = {}) {
    return test::mpris_call(iface, method, args);
}

QVariant get(const QString& name) { return test::mpris_get(kPlayer, name); }

std::size_t sounding(const test::PulseRecorder& rec) {
    return test::sounding_frames(rec.samples(), rec.channels());
}

}  // namespace

class MprisSoundTest : public QObject {
    Q_OBJECT

  private slots:
    void playPauseSeekAndStopActOnTheSound() {
        test::MainWindowFixture f(false);
        AppContext& ctx = *f.ctx;
        connect_playback_controls(ctx, f.window, f.bridge);
        AudioSystem audio;
        QVERIFY(audio.portaudio_ready());
        const int device = test::portaudio_device_named("pulse");
        QVERIFY(device >= 0);
        ctx.output.backend = &audio.backend();
        ctx.output.devicechoice = device;
        ConsoleCapture console(false);
        const test::TestFile file = test::signal_file("mpris_sound.qolm", 4 * kRate, 2, 16, 41);
        test::open_record(ctx, file);
        Mpris mpris(ctx, f.window.root, default_mpris_actions(ctx, f.window.root));
        QString why;
        QVERIFY2(mpris.start(QDBusConnection::sessionBus(), &why), qPrintable(why));

        // PlayPause from stopped plays.
        auto rec = test::PulseRecorder::octo();
        QCOMPARE(call(kPlayer, "PlayPause").type(), QDBusMessage::ReplyMessage);
        QVERIFY(QTest::qWaitFor([&] { return sounding(*rec) > kRate / 2; }, 15000));
        QTRY_COMPARE(get("PlaybackStatus").toString(), QString("Playing"));

        // PlayPause pauses: the position holds while the output is silent.
        QCOMPARE(call(kPlayer, "PlayPause").type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(get("PlaybackStatus").toString(), QString("Paused"));
        QTest::qWait(500);  // the output plays out what it held
        const qlonglong held = get("Position").toLongLong();
        const std::size_t heard = sounding(*rec);
        QTest::qWait(400);
        QCOMPARE(get("Position").toLongLong(), held);
        QVERIFY(sounding(*rec) - heard < kRate / 20);

        // SetPosition on the open track, then on: the track goes on from there.
        const QVariantMap meta = qdbus_cast<QVariantMap>(get("Metadata"));
        const QDBusObjectPath track = meta.value("mpris:trackid").value<QDBusObjectPath>();
        QCOMPARE(
            call(kPlayer, "SetPosition", {QVariant::fromValue(track), qlonglong(2500000)}).type(),
            QDBusMessage::ReplyMessage);
        QCOMPARE(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(get("PlaybackStatus").toString(), QString("Stopped"), 15000);
        const test::Recording r =
            test::from_first_sound(rec->finish(std::chrono::milliseconds(300)), rec->channels());
        const long target = std::lround(2.5 * kRate);
        long previous = -1, landed = -1;
        int repeats = 0, losses = 0, silent_run = 0;
        for (const long n : test::frame_numbers(r, file)) {
            if (n < 0) {
                ++silent_run;
                continue;
            }
            if (n <= previous) ++repeats;
            if (previous >= 0 && n > previous + 1 + static_cast<long>(test::kMaxLossAtGap)) {
                if (landed < 0 && previous < target && n >= target &&
                    n <= target + static_cast<long>(test::kMaxLossAtGap)) {
                    landed = n;  // the seek
                } else if (silent_run == 0) {
                    // After a gap, a device that ran dry on a loaded machine
                    // dropped what it held; with none, frames were lost.
                    ++losses;
                }
            }
            silent_run = 0;
            previous = n;
        }
        QCOMPARE(repeats, 0);
        QCOMPARE(losses, 0);
        QVERIFY2(landed >= 0, "the track never jumped to the position set");
        QCOMPARE(previous, static_cast<long>(file.frames()) - 1);

        // Stop ends the sound at once.
        auto again = test::PulseRecorder::octo();
        QCOMPARE(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
        QVERIFY(QTest::qWaitFor([&] { return sounding(*again) > kRate / 4; }, 15000));
        QCOMPARE(call(kPlayer, "Stop").type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(get("PlaybackStatus").toString(), QString("Stopped"));
        QTest::qWait(700);  // what the device held has played out by now
        const std::size_t after_stop = sounding(*again);
        QTest::qWait(500);
        QCOMPARE(sounding(*again), after_stop);
        QVERIFY(after_stop < file.frames() / 2);
        QVERIFY(test::wait_for_engine_release(ctx));
    }
};

}  // namespace qz

QTEST_MAIN(qz::MprisSoundTest)
#include "mpris_sound_dbus_pulse_qtest.moc"
