// The desktop's media controls acting on real sound: a client on a private
// session bus plays, pauses, seeks and stops through MPRIS, and moves through
// the play queue, while the sink's monitor records what the program plays
// through PortAudio.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mpris_qt.h"
#include "app/playback_controls_qt.h"
#include "app/queue_window_qt.h"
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

// Names the track and frame of recorded frames: every test signal is its own
// pseudo-random sequence, so a frame's values belong to one frame of one
// track only.
class TrackFrames {
  public:
    struct Heard {
        int track;  // -1: silent, -2: no frame of any track
        long frame;
    };
    explicit TrackFrames(const std::vector<test::TestFile>& tracks) {
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            for (std::size_t i = 0; i < tracks[t].frames(); ++i) {
                index_.emplace(std::make_pair(tracks[t].value(i, 0), tracks[t].value(i, 1)),
                               Heard{static_cast<int>(t), static_cast<long>(i)});
            }
        }
    }
    // Recorded frame `i` of `samples` (of `channels`), the tracks being stereo.
    Heard at(const std::vector<float>& samples, int channels, std::size_t i) const {
        const float l = samples[i * static_cast<std::size_t>(channels)];
        const float r = samples[i * static_cast<std::size_t>(channels) + 1];
        if (l == 0.0f && r == 0.0f) return {-1, -1};
        const auto it = index_.find({l, r});
        return it == index_.end() ? Heard{-2, -1} : it->second;
    }

  private:
    std::map<std::pair<float, float>, Heard> index_;
};

// Waits until the recording has reached frame `frame` of track `track`,
// looking only at what came in since the last look; at most 15 s.
bool wait_until_heard(const test::PulseRecorder& rec, const TrackFrames& names, int track,
                      long frame, std::size_t& cursor) {
    QElapsedTimer overall;
    overall.start();
    while (overall.elapsed() < 15000) {
        const std::vector<float> s = rec.samples();
        const std::size_t frames = s.size() / static_cast<std::size_t>(rec.channels());
        for (; cursor < frames; ++cursor) {
            const TrackFrames::Heard h = names.at(s, rec.channels(), cursor);
            if (h.track == track && h.frame >= frame) return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// A stretch of one track heard in order.
struct Run {
    int track;
    long first, last;
};

// The recording as the runs of tracks heard, and the faults in it: a frame
// of no track (two streams mixed, or a wrong sample), or frames passed over
// with no silence before them or more than the monitor can lose at one (see
// sound_comparison.h). A new run begins wherever another track, or an earlier
// frame of the same one, is heard, so a frame heard twice shows as a run too
// many.
struct Runs {
    std::vector<Run> runs;
    std::size_t strange = 0, skips = 0;
    std::string describe() const {
        std::string d = "runs:";
        for (const Run& r : runs) {
            d += " [track " + std::to_string(r.track + 1) + " " + std::to_string(r.first) + ".." +
                 std::to_string(r.last) + "]";
        }
        return d + " strange " + std::to_string(strange) + " skips " + std::to_string(skips);
    }
};

Runs runs_of(const std::vector<float>& samples, int channels, const TrackFrames& names) {
    Runs out;
    std::size_t silent = 0;
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const TrackFrames::Heard h = names.at(samples, channels, i);
        if (h.track == -1) {
            ++silent;
            continue;
        }
        if (h.track == -2) {
            ++out.strange;
            continue;
        }
        Run* last = out.runs.empty() ? nullptr : &out.runs.back();
        if (last && last->track == h.track && h.frame > last->last) {
            const long passed = h.frame - last->last - 1;
            if (passed > 0 && (silent == 0 || passed > static_cast<long>(test::kMaxLossAtGap))) {
                ++out.skips;
            }
            last->last = h.frame;
        } else {
            out.runs.push_back({h.track, h.frame, h.frame});
        }
        silent = 0;
    }
    return out;
}

std::string url_of(const test::TestFile& f) {
    return QUrl::fromLocalFile(QFileInfo(QString::fromStdString(f.path)).absoluteFilePath())
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

}  // namespace

// Notes each Metadata the player announces, with the moment it came.
class MetadataLog : public QObject {
    Q_OBJECT
  public:
    struct Change {
        std::string url;
        qint64 at_ns;
    };
    std::vector<Change> changes;
    QElapsedTimer clock;

    MetadataLog() {
        clock.start();
        test::mpris_client().connect(QString(), QString::fromLatin1(kMprisPath),
                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("PropertiesChanged"), this,
                                     SLOT(changed(QString, QVariantMap, QStringList)));
    }
    ~MetadataLog() override {
        test::mpris_client().disconnect(QString(), QString::fromLatin1(kMprisPath),
                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("PropertiesChanged"), this,
                                        SLOT(changed(QString, QVariantMap, QStringList)));
    }
    // When Metadata first named `url`; -1 when it never did.
    qint64 first(const std::string& url) const {
        for (const Change& c : changes) {
            if (c.url == url) return c.at_ns;
        }
        return -1;
    }
    // Where Metadata first named `url` among the changes; -1 when it never did.
    int order(const std::string& url) const {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].url == url) return static_cast<int>(i);
        }
        return -1;
    }

  public slots:
    void changed(const QString& iface, const QVariantMap& props, const QStringList&) {
        const qint64 now = clock.nsecsElapsed();
        if (iface != kPlayer || !props.contains(QStringLiteral("Metadata"))) return;
        const QVariantMap m = qdbus_cast<QVariantMap>(props.value(QStringLiteral("Metadata")));
        changes.push_back({m.value(QStringLiteral("xesam:url")).toString().toStdString(), now});
    }
};

namespace {

// The player on the bus, playing through PortAudio into the private server,
// with the queue followed as the window follows it.
struct SoundPlayer {
    test::MainWindowFixture f{false};
    AudioSystem audio;
    ConsoleCapture console{false};
    std::unique_ptr<Mpris> mpris;
    bool ready = false;

    SoundPlayer() {
        AppContext& ctx = *f.ctx;
        connect_playback_controls(ctx, f.window, f.bridge);
        connect_queue(ctx, f.window);
        ctx.queue.clear();  // whatever an earlier test left
        const int device = test::portaudio_device_named("pulse");
        if (!audio.portaudio_ready() || device < 0) return;
        ctx.output.backend = &audio.backend();
        ctx.output.devicechoice = device;
        ready = true;
    }
    bool start(const std::vector<test::TestFile>& tracks, QString* why) {
        AppContext& ctx = *f.ctx;
        std::vector<std::string> paths;
        for (const test::TestFile& t : tracks) paths.push_back(t.path);
        ctx.queue.add(paths);
        test::open_record(ctx, tracks.front());
        mpris =
            std::make_unique<Mpris>(ctx, f.window.root, default_mpris_actions(ctx, f.window.root));
        return mpris->start(QDBusConnection::sessionBus(), why);
    }
};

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

    // Next during track 1 goes on with track 2 from its start; Previous early
    // in track 2 (within its first 3 s) goes back to track 1's start.
    void nextAndPreviousActOnTheSound() {
        SoundPlayer p;
        QVERIFY(p.ready);
        // Long enough that no track ends before a call comes, however slow
        // the machine: only their starts are played.
        std::vector<test::TestFile> tracks;
        for (int i = 0; i < 3; ++i) {
            tracks.push_back(test::signal_file("mpris_step_" + std::to_string(i) + ".qolm",
                                               static_cast<std::size_t>(i < 2 ? 5 : 1) * kRate, 2,
                                               16, static_cast<std::uint32_t>(51 + i)));
        }
        QString why;
        QVERIFY2(p.start(tracks, &why), qPrintable(why));
        const TrackFrames names(tracks);
        auto rec = test::PulseRecorder::octo();
        std::size_t cursor = 0;
        QCOMPARE(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
        QVERIFY2(wait_until_heard(*rec, names, 0, kRate / 4, cursor), "track 1 is not heard");
        QVERIFY(get("CanGoNext").toBool());
        QCOMPARE(call(kPlayer, "Next").type(), QDBusMessage::ReplyMessage);
        QVERIFY2(wait_until_heard(*rec, names, 1, kRate / 4, cursor),
                 "track 2 is not heard after Next");
        QCOMPARE(call(kPlayer, "Previous").type(), QDBusMessage::ReplyMessage);
        QVERIFY2(wait_until_heard(*rec, names, 0, kRate / 4, cursor),
                 "track 1 is not heard again after Previous");
        QCOMPARE(call(kPlayer, "Stop").type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(get("PlaybackStatus").toString(), QString("Stopped"), 15000);
        QVERIFY(test::wait_for_engine_release(*p.f.ctx));
        const Runs heard =
            runs_of(rec->finish(std::chrono::milliseconds(300)), rec->channels(), names);
        std::printf("[ figure ] Next/Previous: %s\n", heard.describe().c_str());
        // Each call ends what sounds and starts the other track from its
        // first frame (less what the monitor can miss of a new stream).
        QCOMPARE(heard.strange, std::size_t{0});
        QCOMPARE(heard.skips, std::size_t{0});
        QCOMPARE(heard.runs.size(), std::size_t{3});
        const int order[] = {0, 1, 0};
        for (std::size_t i = 0; i < 3; ++i) {
            QCOMPARE(heard.runs[i].track, order[i]);
            QVERIFY2(heard.runs[i].first <= static_cast<long>(test::kMaxLossAtGap),
                     qPrintable(QString::fromStdString(heard.describe())));
        }
    }

    // The Metadata of the next track is announced when its first frame is
    // heard, not when it is read ahead: its PropertiesChanged is placed in
    // the recording and compared with where that track begins there.
    void metadataFollowsTheSound() {
        SoundPlayer p;
        QVERIFY(p.ready);
        std::vector<test::TestFile> tracks;
        for (int i = 0; i < 3; ++i) {
            tracks.push_back(test::signal_file("mpris_follow_" + std::to_string(i) + ".qolm",
                                               kRate + 77 * static_cast<std::size_t>(i), 2, 16,
                                               static_cast<std::uint32_t>(61 + i)));
        }
        QString why;
        QVERIFY2(p.start(tracks, &why), qPrintable(why));
        const TrackFrames names(tracks);
        MetadataLog log;
        auto rec = test::PulseRecorder::octo();
        // The sink renders in real time, so recorded frame i was rendered at
        // origin + i / rate on the log's clock. Each look at the recorder
        // bounds the origin from above (the recorder may lag the sink, never
        // lead it); the least of them is kept, so a frame's time taken from
        // it is never later than it really was.
        double origin_ns = std::numeric_limits<double>::max();
        const auto look = [&] {
            const double frames = static_cast<double>(rec->frames());
            const double now = static_cast<double>(log.clock.nsecsElapsed());
            origin_ns = std::min(origin_ns, now - frames * 1e9 / kRate);
        };
        QCOMPARE(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
        QVERIFY(QTest::qWaitFor([&] { return p.mpris->playback_status() == "Playing"; }, 15000));
        QElapsedTimer overall;
        overall.start();
        while (p.mpris->playback_status() != "Stopped" && overall.elapsed() < 30000) {
            look();
            QTest::qWait(5);
        }
        QCOMPARE(p.mpris->playback_status(), QString("Stopped"));
        QVERIFY(test::wait_for_engine_release(*p.f.ctx));
        const std::vector<float> samples = rec->finish(std::chrono::milliseconds(300));
        const std::size_t frames = samples.size() / static_cast<std::size_t>(rec->channels());
        // The monitor hands frames over a fragment at a time: the least lag
        // seen can be up to that, so a change that comes with the first frame
        // may seem that much early.
        constexpr double kSlack = 2.0 * test::kRecorderFragmentFrames;
        for (std::size_t k = 1; k < tracks.size(); ++k) {
            std::size_t begins = 0;
            while (begins < frames &&
                   names.at(samples, rec->channels(), begins).track != static_cast<int>(k)) {
                ++begins;
            }
            QVERIFY2(begins < frames, "a track is never heard");
            const qint64 at = log.first(url_of(tracks[k]));
            QVERIFY2(at >= 0, "the Metadata never named a track that was heard");
            const double placed = (static_cast<double>(at) - origin_ns) * kRate / 1e9;
            const double delay = placed - static_cast<double>(begins);
            std::printf("[ figure ] Metadata of track %zu: %.1f ms after its first frame\n", k + 1,
                        delay * 1000.0 / kRate);
            QVERIFY2(delay >= -kSlack,
                     qPrintable(QString("the Metadata of track %1 came %2 ms before it was heard")
                                    .arg(k + 1)
                                    .arg(-delay * 1000.0 / kRate)));
            if (k > 1) QVERIFY(log.order(url_of(tracks[k - 1])) < log.order(url_of(tracks[k])));
        }
    }
};

}  // namespace qz

QTEST_MAIN(qz::MprisSoundTest)
#include "mpris_sound_dbus_pulse_qtest.moc"
