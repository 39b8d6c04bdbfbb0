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
#include <vector>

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

// Waits until the recording has held still for `still_ms` (what the device
// held has played out, however loaded the machine), at most 15 s; returns
// the frames heard then.
std::size_t wait_for_quiet(const test::PulseRecorder& rec, int still_ms = 400) {
    QElapsedTimer since_change, overall;
    since_change.start();
    overall.start();
    std::size_t last = sounding(rec);
    while (since_change.elapsed() < still_ms && overall.elapsed() < 15000) {
        QTest::qWait(50);
        const std::size_t now = sounding(rec);
        if (now != last) {
            last = now;
            since_change.restart();
        }
    }
    return last;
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
        const std::size_t heard = wait_for_quiet(*rec);  // the output plays out what it held
        QVERIFY(heard < file.frames() / 2);              // and the track did not play on
        const qlonglong held = get("Position").toLongLong();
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
        // As in the real-sound seek test: a seek drops what the player held of
        // the old place, so frames missing within one device buffer before
        // the jump are the hand-over; after a gap, a device that ran dry on a
        // loaded machine dropped what it held. Any other jump is a loss.
        constexpr std::size_t kHandOver = kRate / 2;
        struct Jump {
            std::size_t at;
            bool after_gap;
        };
        std::vector<Jump> jumps;
        long previous = -1;
        int repeats = 0;
        long replayed_to = -1;
        std::size_t silent_run = 0, index = 0;
        std::size_t landing = 0;
        bool landed = false;
        for (const long n : test::frame_numbers(r, file)) {
            const std::size_t at = index++;
            if (n < 0) {
                ++silent_run;
                continue;
            }
            // A pause drops what the sink holds, and the sink rewinds: the
            // monitor has already delivered what it rendered ahead (within
            // kMaxLossAtGap), which sounds again after the pause's silence.
            if (silent_run > 0 && n <= previous &&
                previous - n <= static_cast<long>(test::kMaxLossAtGap)) {
                replayed_to = previous;
            }
            if (n <= previous && n > replayed_to) ++repeats;
            if (previous >= 0 && n > previous + 1 + static_cast<long>(test::kMaxLossAtGap)) {
                if (!landed && previous < target && n >= target &&
                    n <= target + static_cast<long>(test::kMaxLossAtGap)) {
                    landed = true;  // the seek
                    landing = at;
                } else {
                    jumps.push_back({at, silent_run > 0});
                }
            }
            silent_run = 0;
            previous = n;
        }
        int losses = 0;
        for (const Jump& j : jumps) {
            const bool handed_over = landed && j.at < landing && landing - j.at <= kHandOver;
            if (!j.after_gap && !handed_over) ++losses;
        }
        QCOMPARE(repeats, 0);
        QCOMPARE(losses, 0);
        QVERIFY2(landed, "the track never jumped to the position set");
        QCOMPARE(previous, static_cast<long>(file.frames()) - 1);

        // Stop ends the sound at once.
        auto again = test::PulseRecorder::octo();
        QCOMPARE(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
        QVERIFY(QTest::qWaitFor([&] { return sounding(*again) > kRate / 4; }, 15000));
        QCOMPARE(call(kPlayer, "Stop").type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(get("PlaybackStatus").toString(), QString("Stopped"));
        const std::size_t after_stop = wait_for_quiet(*again, 700);
        QTest::qWait(500);
        QCOMPARE(sounding(*again), after_stop);
        QVERIFY(after_stop < file.frames() / 2);
        QVERIFY(test::wait_for_engine_release(ctx));
    }
};

}  // namespace qz

QTEST_MAIN(qz::MprisSoundTest)
#include "mpris_sound_dbus_pulse_qtest.moc"
