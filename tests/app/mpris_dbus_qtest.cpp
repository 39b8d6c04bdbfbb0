// The desktop's media controls as a client on the bus sees them: the two
// interfaces' properties, the open track's metadata, the transport calls, the
// volume steps and the change signals. Run under a private session bus; the
// client has a connection of its own, so every call goes through the bus.

#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/mpris_qt.h"
#include "base/workers.h"
#include "app/playback_controls_qt.h"
#include "base/console.h"
#include "format/open_qolm.h"
#include "playback/playback_session.h"
#include "support/main_window_fixture_qt.h"
#include "support/mpris_client_qt.h"
#include "support/qolm_builder.h"

using qz::test::MainWindowFixture;
using Tags = std::vector<std::pair<std::string, std::string>>;
// Registers both types so they can serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Tags)
Q_DECLARE_METATYPE(qz::PlayButtonState)

namespace {

const QString kService = QString::fromLatin1(qz::kMprisService);
const QString kPath = QString::fromLatin1(qz::kMprisPath);
const QString kRoot = QString::fromLatin1(qz::kMprisRootInterface);
const QString kPlayer = QString::fromLatin1(qz::kMprisPlayerInterface);
// The standard D-Bus properties interface, which carries Get, Set, GetAll and PropertiesChanged.
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// At 8000 frames per second, 1 s is 8000 frames. The track's 24000 frames are 3 s, which is
// 3,000,000 µs in the metadata.
constexpr std::uint32_t kRate = 8000;
constexpr std::uint32_t kFrames = 3 * kRate;  // a 3 s track

// A mono 8-bit track of 3 s with `tags`.
std::string tagged_file(const std::string& name, Tags tags) {
    // A single channel of 8-bit samples, all silent. Only the tags and the length matter to these
    // tests.
    qz::test::QolmSpec spec;
    spec.channels = 1;
    spec.bit_depth = 8;
    spec.rate = kRate;
    spec.tags = std::move(tags);
    spec.frames.assign(kFrames, 0);
    // Returns the path of the written file.
    return qz::test::write_temp_file(name, qz::test::build_qolm(spec));
}

// The client's own connection, distinct from the session bus the player registers on, so every
// call below crosses the bus.
QDBusConnection client() { return qz::test::mpris_client(); }

QDBusMessage call(const QString& iface, const QString& method, const QVariantList& args = {}) {
    return qz::test::mpris_call(iface, method, args);
}

QVariant get(const QString& iface, const QString& name) { return qz::test::mpris_get(iface, name); }

// The value is wrapped in a QDBusVariant so it goes out as a D-Bus variant, the form
// Properties.Set takes as its third argument.
QDBusMessage set(const QString& iface, const QString& name, const QVariant& value) {
    return call(kProps, QStringLiteral("Set"),
                {iface, name, QVariant::fromValue(QDBusVariant(value))});
}

// A map received from the bus may still be an undecoded QDBusArgument, while a map built locally
// is already a QVariantMap. Both come out as a QVariantMap.
QVariantMap as_map(const QVariant& v) {
    if (v.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// Keeps the event loop running for `ms` milliseconds. The QTRY macros wait only until something
// happens, so this is how a test shows that nothing arrives.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

// Receives the player's signals on the client's connection.
class SignalLog : public QObject {
    Q_OBJECT
  public:
    // Each changed-properties map the player announced, oldest first, and each Seeked position.
    QList<QVariantMap> changes;
    QList<qlonglong> seeks;

    // The empty service matches any sender. The slot signatures must match the signals' argument
    // types, or QtDBus does not deliver them.
    SignalLog() {
        client().connect(QString(), kPath, kProps, QStringLiteral("PropertiesChanged"), this,
                         SLOT(changed(QString, QVariantMap, QStringList)));
        client().connect(QString(), kPath, kPlayer, QStringLiteral("Seeked"), this,
                         SLOT(seeked(qlonglong)));
    }
    ~SignalLog() override {
        // Removes exactly the two matches the constructor made.
        client().disconnect(QString(), kPath, kProps, QStringLiteral("PropertiesChanged"), this,
                            SLOT(changed(QString, QVariantMap, QStringList)));
        client().disconnect(QString(), kPath, kPlayer, QStringLiteral("Seeked"), this,
                            SLOT(seeked(qlonglong)));
    }
    // How many announced changes named `property`.
    int count(const QString& property) const {
        // Counts announcements, not values: a map naming several properties counts once for each
        // of them.
        int n = 0;
        for (const QVariantMap& c : changes) n += c.contains(property) ? 1 : 0;
        return n;
    }
    QVariant last(const QString& property) const {
        // Searches newest first. A property never announced gives an invalid QVariant, whose
        // toString() is empty.
        for (auto it = changes.crbegin(); it != changes.crend(); ++it) {
            if (it->contains(property)) return it->value(property);
        }
        return {};
    }

  public slots:
    void changed(const QString& iface, const QVariantMap& props, const QStringList&) {
        // Changes on other interfaces are dropped, and the list of invalidated names is ignored.
        if (iface == kPlayer) changes << props;
    }
    void seeked(qlonglong position) { seeks << position; }
};

// A main window with the player on the bus; the actions that would start
// workers or end the process are counted instead unless `real` is set.
struct Player {
    explicit Player(bool real = false) : f(false) {
        // The playback controls are connected before the default actions are taken from the
        // context and window.
        qz::connect_playback_controls(*f.ctx, f.window, f.bridge);
        qz::MprisActions a = qz::default_mpris_actions(*f.ctx, f.window.root);
        if (!real) {
            // Unless `real` is set, play, stop and quit only count their calls, so no worker
            // starts and the process does not end.
            a.play = [this] { ++plays; };
            a.stop = [this] { ++stops; };
            a.quit = [this] { ++quits; };
        }
        mpris = std::make_unique<qz::Mpris>(*f.ctx, f.window.root, std::move(a));
        QString why;
        // ok records whether registering on the session bus worked. Each test checks it first, and
        // `why` is logged when it fails.
        ok = mpris->start(QDBusConnection::sessionBus(), &why);
        if (!ok) qWarning() << why;
    }
    // A file opened through the bus starts playing on a worker of its own,
    // which uses this fixture until it ends; it may wait on the window.
    ~Player() {
        // The player is removed first, so no new call can start work. The loop then gives workers
        // up to 3000 rounds of 5 ms, processing events between rounds so that a worker waiting on
        // the window can finish.
        mpris.reset();
        for (int i = 0; i < 3000 && !qz::wait_for_workers(std::chrono::milliseconds(5)); ++i) {
            QCoreApplication::processEvents();
        }
    }
    void set_state(int currentplay, bool paused) {
        // Writes the playback flags directly, as an engine would. The player sees them when it
        // next reads them.
        f.ctx->playback.currentplay = currentplay;
        f.ctx->playback.pauser = paused;
    }

    MainWindowFixture f;
    std::unique_ptr<qz::Mpris> mpris;
    bool ok = false;
    int plays = 0, stops = 0, quits = 0;
};

class MprisTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void constantProperties_data();
    void constantProperties();
    void metadata_data();
    void metadata();
    void noFileNoMetadata();
    void openUri_data();
    void openUri();
    void hugeUriIsRefusedShortly();
    void openUriOfAFileThatCannotBeOpened_data();
    void openUriOfAFileThatCannotBeOpened();
    void playbackStatus_data();
    void playbackStatus();
    void transportCalls_data();
    void transportCalls();
    void stopRunsTheRealStop();
    void rateZeroPauses_data();
    void rateZeroPauses();
    void failedPlaybackIsStopped();
    void volumeSteps_data();
    void volumeSteps();
    void changesAreAnnouncedOnce();
    void position();
    void seeks_data();
    void seeks();
    void raiseAndQuit();
    void queueMoves();
    void unavailable_data();
    void unavailable();
};

// Fails the whole run at once when there is no session bus to test on.
void MprisTest::initTestCase() { QVERIFY2(client().isConnected(), "no session bus to test on"); }

void MprisTest::constantProperties_data() {
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    // The rates and the volume are doubles, so a plain 1 would not match them.
    const QVariant yes(true), no(false), one(1.0);
    QTest::newRow("Identity") << kRoot << "Identity" << QVariant(QStringLiteral("qolm zarno"));
    QTest::newRow("DesktopEntry") << kRoot << "DesktopEntry"
                                  << QVariant(QStringLiteral("qolm-zarno"));
    QTest::newRow("CanQuit") << kRoot << "CanQuit" << yes;
    QTest::newRow("CanRaise") << kRoot << "CanRaise" << yes;
    QTest::newRow("HasTrackList") << kRoot << "HasTrackList" << no;
    QTest::newRow("SupportedUriSchemes")
        << kRoot << "SupportedUriSchemes" << QVariant(QStringList{"file"});
    QTest::newRow("SupportedMimeTypes")
        << kRoot << "SupportedMimeTypes" << QVariant(QStringList{"audio/x-qolm"});
    QTest::newRow("Rate") << kPlayer << "Rate" << one;
    QTest::newRow("MinimumRate") << kPlayer << "MinimumRate" << one;
    QTest::newRow("MaximumRate") << kPlayer << "MaximumRate" << one;
    QTest::newRow("CanPlay") << kPlayer << "CanPlay" << yes;
    QTest::newRow("CanPause") << kPlayer << "CanPause" << yes;
    QTest::newRow("CanSeek") << kPlayer << "CanSeek" << yes;
    QTest::newRow("CanControl") << kPlayer << "CanControl" << yes;
    QTest::newRow("CanGoNext") << kPlayer << "CanGoNext" << no;
    QTest::newRow("CanGoPrevious") << kPlayer << "CanGoPrevious" << no;
    QTest::newRow("Volume at start") << kPlayer << "Volume" << one;
    QTest::newRow("PlaybackStatus at start")
        << kPlayer << "PlaybackStatus" << QVariant(QStringLiteral("Stopped"));
}

void MprisTest::constantProperties() {
    QFETCH(QString, iface);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    Player p;
    QVERIFY(p.ok);
    const QVariant got = get(iface, name);
    // QVariant equality can match different numeric types by value, so the type is compared first.
    QCOMPARE(got.metaType(), expected.metaType());
    QCOMPARE(got, expected);
    // GetAll holds it too, with the same value.
    const QDBusMessage all = call(kProps, QStringLiteral("GetAll"), {iface});
    QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
    // GetAll on the whole interface must list the same property with the same value.
    QCOMPARE(as_map(all.arguments().value(0)).value(name), expected);
}

void MprisTest::metadata_data() {
    QTest::addColumn<Tags>("tags");
    QTest::addColumn<QVariantMap>("expected");  // besides trackid, length and url
    // The tag names map to xesam keys. The title keeps "&" and "<>" as written, the artist becomes
    // a one-element list, the track number an integer, and the year the start of that year in UTC.
    QTest::newRow("all five tags") << Tags{{"trck", "Lost & <Found>"},
                                           {"arti", "Ä Band"},
                                           {"albm", "First"},
                                           {"tnum", "7"},
                                           {"year", "1999"}}
                                   << QVariantMap{{"xesam:title", "Lost & <Found>"},
                                                  {"xesam:artist", QStringList{"Ä Band"}},
                                                  {"xesam:album", "First"},
                                                  {"xesam:trackNumber", 7},
                                                  {"xesam:contentCreated", "1999-01-01T00:00:00Z"}};
    QTest::newRow("no tags") << Tags{} << QVariantMap{};
    // "03/12" gives track number 3. "late 90s" is not a year and gives no contentCreated at all.
    QTest::newRow("number of a total, year not a year")
        << Tags{{"tnum", "03/12"}, {"year", "late 90s"}} << QVariantMap{{"xesam:trackNumber", 3}};
    QTest::newRow("short year is padded")
        << Tags{{"year", "812"}} << QVariantMap{{"xesam:contentCreated", "0812-01-01T00:00:00Z"}};
}

void MprisTest::metadata() {
    QFETCH(Tags, tags);
    QFETCH(QVariantMap, expected);
    Player p(true);  // opening is the real "Open .qolm file" path
    QVERIFY(p.ok);
    const std::string path = tagged_file("meta track.1.qolm", tags);
    const QString uri =
        QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    const QDBusMessage reply = call(kPlayer, QStringLiteral("OpenUri"), {uri});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // The file name is read straight after the reply, so the open has completed before OpenUri
    // returns.
    QCOMPARE(p.f.ctx->file.snapshot().filename0, path);

    QVariantMap m = as_map(get(kPlayer, QStringLiteral("Metadata")));
    // take() removes the three keys that vary, leaving only the tag-derived ones to compare with
    // the expected map.
    const QVariant id = m.take("mpris:trackid");
    QCOMPARE(id.metaType(), QMetaType::fromType<QDBusObjectPath>());
    QVERIFY(id.value<QDBusObjectPath>().path().startsWith("/org/qolm_zarno/track/"));
    QCOMPARE(id.value<QDBusObjectPath>().path(), p.mpris->track_id());
    const QVariant length = m.take("mpris:length");
    QCOMPARE(length.metaType(), QMetaType::fromType<qlonglong>());
    // An int64 of microseconds: 24000 frames at 8000 frames per second gives 3,000,000.
    QCOMPARE(length.toLongLong(), 3'000'000);
    QCOMPARE(m.take("xesam:url").toString(), uri);
    // Each key is checked for presence and type before the maps are compared, so a string "7" in
    // place of the integer 7 names its key.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(m.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(m.value(it.key()).metaType(), it.value().metaType());
    }
    // The whole-map comparison also fails on any extra key.
    QCOMPARE(m, expected);
}

void MprisTest::noFileNoMetadata() {
    Player p;
    QVERIFY(p.ok);
    QVERIFY(as_map(get(kPlayer, QStringLiteral("Metadata"))).isEmpty());
    // With no file open, the track id is the MPRIS path reserved for no track.
    QCOMPARE(p.mpris->track_id(), QString("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
}

// OpenUri of what a desktop may send: `DIR` stands for a folder holding
// "one.qolm", a file named by the bytes FF FE (no UTF-8) + ".qolm", a FIFO
// "pipe.qolm" and a folder "sub.qolm". `opened` is the name (in DIR) that
// opens; else the reply is an error that holds `phrase`.
void MprisTest::openUri_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QByteArray>("opened");
    QTest::addColumn<QString>("phrase");
    // Rows with an empty `opened` expect a refusal.
    const QByteArray refused;
    QTest::newRow("no host") << "file://DIR/one.qolm" << QByteArray("one.qolm") << "";
    // Once DIR becomes the absolute temp path, "localhostDIR" reads "localhost/tmp/…". The host is
    // matched without regard to case.
    QTest::newRow("localhost") << "file://localhostDIR/one.qolm" << QByteArray("one.qolm") << "";
    QTest::newRow("LOCALHOST") << "file://LOCALHOSTDIR/one.qolm" << QByteArray("one.qolm") << "";
    QTest::newRow("percent-encoded letters")
        << "file://DIR/%6Fne.qolm" << QByteArray("one.qolm") << "";
    QTest::newRow("a name that is no UTF-8")
        << "file://DIR/%FF%FE.qolm" << QByteArray("\xFF\xFE.qolm") << "";
    QTest::newRow("another machine")
        << "file://otherhost/DIR/one.qolm" << refused << "another machine (otherhost)";
    QTest::newRow("a FIFO") << "file://DIR/pipe.qolm" << refused << "is a FIFO (named pipe)";
    QTest::newRow("a folder") << "file://DIR/sub.qolm" << refused << "is a directory";
    // /dev/null exists but is a character device, not a regular file.
    QTest::newRow("a device") << "file:///dev/null" << refused << "is a character device";
    QTest::newRow("missing file") << "file:///nonexistent/dir/a.qolm" << refused
                                  << "no such file: /nonexistent/dir/a.qolm";
    // Both a web address and plain words are refused with the same phrase.
    QTest::newRow("web address") << "http://example.org/a.qolm" << refused << "only file://";
    QTest::newRow("not a URI") << "just words" << refused << "only file://";
}

void MprisTest::openUri() {
    QFETCH(QString, uri);
    QFETCH(QByteArray, opened);
    QFETCH(QString, phrase);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // encodeName gives the temp path as the bytes the file system uses, so names joined to it are
    // passed through unchanged.
    const QByteArray d = QFile::encodeName(dir.path());
    QFile track(QString::fromStdString(tagged_file("uri one.qolm", {})));
    QVERIFY(track.open(QIODevice::ReadOnly));
    // The bytes of a valid mono track are copied under both names.
    const QByteArray bytes = track.readAll();
    // Written by the bytes of the name: Qt's own names would be UTF-8.
    for (const QByteArray& name : {QByteArray("one.qolm"), QByteArray("\xFF\xFE.qolm")}) {
        // fopen takes the raw bytes, so the name that is not UTF-8 is created as given.
        FILE* f = std::fopen((d + "/" + name).constData(), "wb");
        QVERIFY(f);
        QCOMPARE(std::fwrite(bytes.constData(), 1, bytes.size(), f), std::size_t(bytes.size()));
        std::fclose(f);
    }
    // A FIFO and a folder, both ending in .qolm, so the refusal must come from the file type and
    // not the extension.
    QVERIFY(::mkfifo((d + "/pipe.qolm").constData(), 0600) == 0);
    QVERIFY(QDir(dir.path()).mkdir("sub.qolm"));

    Player p(true);
    QVERIFY(p.ok);
    // DIR is replaced before the call, so every row's URI names the folder just filled.
    uri.replace("DIR", QString::fromLatin1(d));
    const QDBusMessage reply = call(kPlayer, QStringLiteral("OpenUri"), {uri});
    if (opened.isEmpty()) {
        // A refusal is an InvalidArgs error whose message contains the row's phrase, and no file
        // is left open.
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QString("org.freedesktop.DBus.Error.InvalidArgs"));
        QVERIFY2(reply.errorMessage().contains(phrase), qPrintable(reply.errorMessage()));
        QVERIFY(p.f.ctx->file.snapshot().filename0.empty());
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The open name is compared as bytes, so the name that is not UTF-8 must reach the opener
        // unchanged. One channel shows the written track was read.
        QCOMPARE(QByteArray::fromStdString(p.f.ctx->file.snapshot().filename0), d + "/" + opened);
        QCOMPARE(p.f.ctx->file.snapshot().numchan00, std::uint64_t{1});
    }
}

// A URI longer than any path is refused at once with a short reply that does
// not repeat it, and the player answers on the bus as before. Beyond 63 MB
// (what libdbus lets a connection hold unread by default), a call that the
// window's thread frees used to leave the bus deaf for good.
void MprisTest::hugeUriIsRefusedShortly() {
    Player p(true);
    QVERIFY(p.ok);
    const QString huge = QStringLiteral("file:///") + QString(70'000'000, QLatin1Char('a'));
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kPlayer, "OpenUri");
    // Built by hand so that it can be sent with asyncCall and a timeout of 120000 ms.
    msg << huge;
    // Megabytes take their time through the bus on a loaded machine: the wait
    // is for the reply, however long it takes.
    QDBusPendingCall pending = client().asyncCall(msg, 120000);
    while (!pending.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QDBusMessage reply = pending.reply();
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    // The reply stays under 200 characters. On failure only its first 300 are printed.
    QVERIFY2(reply.errorMessage().size() < 200, qPrintable(reply.errorMessage().left(300)));
    QVERIFY(reply.errorMessage().contains("too long"));
    // Three rounds of Get and of the standard Peer.Ping show the player still answering after the
    // huge call.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(get(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QString("Stopped"));
        QCOMPARE(call(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")).type(),
                 QDBusMessage::ReplyMessage);
    }
}

// A file the player cannot open: the user is told in an "Error" box (after
// the reply), and the file that was open stays open.
void MprisTest::openUriOfAFileThatCannotBeOpened_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.qolm" << "cannot open";
    QTest::newRow("a WAV") << "song.wav" << "It is not a .qolm file.";
}

void MprisTest::openUriOfAFileThatCannotBeOpened() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    Player p(true);
    QVERIFY(p.ok);
    // A track titled "Before" is opened first, so the failure can show that it stays open.
    const std::string previous = tagged_file("previous.1.qolm", {{"trck", "Before"}});
    QVERIFY(call(kPlayer, QStringLiteral("OpenUri"),
                 {QUrl::fromLocalFile(QString::fromStdString(previous)).toString()})
                .type() == QDBusMessage::ReplyMessage);
    std::string path = (std::filesystem::temp_directory_path() / name.toStdString()).string();
    // Removing the path makes the "missing" row certain. The .wav row then writes a file under
    // that name, so its refusal is not about a missing file.
    std::filesystem::remove(path);
    if (name.endsWith(".wav")) path = tagged_file(name.toStdString(), {});
    // The reply is not checked here. The box comes after it and is awaited with QTRY.
    call(kPlayer, QStringLiteral("OpenUri"), {QUrl::fromLocalFile(QString::fromStdString(path)).toString()});
    QTRY_VERIFY(!p.f.recorder.events().empty() &&
                p.f.recorder.events().back().target == "Error");
    const QString box = QString::fromStdString(p.f.recorder.events().back().value);
    // The box text starts with "Cannot open " and the full path, and it holds the row's reason.
    QVERIFY2(box.startsWith(QString::fromStdString("Cannot open " + path)), qPrintable(box));
    QVERIFY2(box.contains(reason), qPrintable(box));
    // Both the file name and the title still belong to the earlier track.
    QCOMPARE(p.f.ctx->file.snapshot().filename0, previous);
    QCOMPARE(p.f.ctx->file.snapshot().trackname, std::string("Before"));
}

void MprisTest::playbackStatus_data() {
    QTest::addColumn<int>("currentplay");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("expected");
    // Status comes from currentplay and pauser together. With currentplay at 0 it is Stopped
    // whatever pauser holds.
    QTest::newRow("stopped") << 0 << false << "Stopped";
    QTest::newRow("playing") << 1 << false << "Playing";
    QTest::newRow("paused") << 1 << true << "Paused";
    QTest::newRow("pause flag left over, nothing plays") << 0 << true << "Stopped";
}

void MprisTest::playbackStatus() {
    QFETCH(int, currentplay);
    QFETCH(bool, paused);
    QFETCH(QString, expected);
    Player p;
    QVERIFY(p.ok);
    p.set_state(currentplay, paused);
    QCOMPARE(get(kPlayer, QStringLiteral("PlaybackStatus")).toString(), expected);
}

void MprisTest::transportCalls_data() {
    QTest::addColumn<int>("currentplay");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("plays");
    QTest::addColumn<int>("stops");
    QTest::addColumn<bool>("paused_after");
    QTest::addColumn<qz::PlayButtonState>("button");  // Idle: the button was not set
    using B = qz::PlayButtonState;
    // Play when stopped calls the play action once. Play when paused resumes instead: no new play,
    // pauser cleared, button set to Playing.
    QTest::newRow("Play when stopped") << 0 << false << "Play" << 1 << 0 << false << B::Idle;
    QTest::newRow("Play when paused resumes")
        << 1 << true << "Play" << 0 << 0 << false << B::Playing;
    QTest::newRow("Play when playing") << 1 << false << "Play" << 0 << 0 << false << B::Idle;
    QTest::newRow("Pause when playing") << 1 << false << "Pause" << 0 << 0 << true << B::Paused;
    QTest::newRow("Pause when stopped") << 0 << false << "Pause" << 0 << 0 << false << B::Idle;
    QTest::newRow("PlayPause when stopped")
        << 0 << false << "PlayPause" << 1 << 0 << false << B::Idle;
    QTest::newRow("PlayPause when playing")
        << 1 << false << "PlayPause" << 0 << 0 << true << B::Paused;
    QTest::newRow("PlayPause when paused")
        << 1 << true << "PlayPause" << 0 << 0 << false << B::Playing;
    // Stop calls the stop action even when nothing plays.
    QTest::newRow("Stop when playing") << 1 << false << "Stop" << 0 << 1 << false << B::Idle;
    QTest::newRow("Stop when stopped") << 0 << false << "Stop" << 0 << 1 << false << B::Idle;
    // With no queue, Next and Previous change nothing.
    QTest::newRow("Next") << 1 << false << "Next" << 0 << 0 << false << B::Idle;
    QTest::newRow("Previous") << 1 << false << "Previous" << 0 << 0 << false << B::Idle;
}

void MprisTest::transportCalls() {
    QFETCH(int, currentplay);
    QFETCH(bool, paused);
    QFETCH(QString, method);
    QFETCH(int, plays);
    QFETCH(int, stops);
    QFETCH(bool, paused_after);
    QFETCH(qz::PlayButtonState, button);
    Player p;
    QVERIFY(p.ok);
    // Sets the open file's name directly, so Play has a file to start.
    p.f.ctx->file.record.filename0 = tagged_file("transport.1.qolm", {});
    p.set_state(currentplay, paused);
    const QDBusMessage reply = call(kPlayer, method);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(p.plays, plays);
    QCOMPARE(p.stops, stops);
    QCOMPARE(p.f.ctx->playback.pauser.load(), paused_after);
    QCOMPARE(p.f.recorder.play_state(), button);
    // currentplay is unchanged in every row, because play and stop here are only counters.
    QCOMPARE(p.f.ctx->playback.currentplay.load(), currentplay);
}

void MprisTest::stopRunsTheRealStop() {
    Player p(true);
    QVERIFY(p.ok);
    SignalLog log;
    p.set_state(1, true);
    // The Paused announcement is awaited first, so the later Stopped is a change the log can see.
    QTRY_COMPARE(log.last("PlaybackStatus").toString(), QString("Paused"));
    QCOMPARE(call(kPlayer, QStringLiteral("Stop")).type(), QDBusMessage::ReplyMessage);
    // endqolm on its worker clears the flags and resets the Play button.
    QTRY_COMPARE(p.f.ctx->playback.currentplay.load(), 0);
    QTRY_COMPARE(p.f.recorder.play_state(), qz::PlayButtonState::Idle);
    QTRY_COMPARE(log.last("PlaybackStatus").toString(), QString("Stopped"));
}

// The Player has one speed; a rate of 0 is a Pause, any other is ignored.
void MprisTest::rateZeroPauses_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("paused");
    QTest::newRow("0 pauses") << 0.0 << true;
    QTest::newRow("1 changes nothing") << 1.0 << false;
    QTest::newRow("2 changes nothing") << 2.0 << false;
}

void MprisTest::rateZeroPauses() {
    QFETCH(double, rate);
    QFETCH(bool, paused);
    Player p;
    QVERIFY(p.ok);
    p.set_state(1, false);
    // Setting Rate is answered in every row, but the property still reads 1.0 afterwards.
    QCOMPARE(set(kPlayer, QStringLiteral("Rate"), rate).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(p.f.ctx->playback.pauser.load(), paused);
    QCOMPARE(get(kPlayer, QStringLiteral("Rate")).toDouble(), 1.0);
}

// A playback that failed holds `currentplay` until Stop, as the window says
// "Stopped after an error": the bus says Stopped as well, and announces it.
void MprisTest::failedPlaybackIsStopped() {
    Player p(true);
    QVERIFY(p.ok);
    SignalLog log;
    {
        // The session claims playback, and while it holds, the bus reports Playing. run() with a
        // throwing function makes that playback fail. The session ends with the block.
        qz::PlaybackSession session(*p.f.ctx, {});
        QVERIFY(session.claimed());
        QTRY_COMPARE(log.last("PlaybackStatus").toString(), QString("Playing"));
        session.run([] { throw std::runtime_error("the device is gone"); });
    }
    // After the failure the label shows kStoppedAfterError and currentplay stays 1, yet the bus
    // reports Stopped.
    QCOMPARE(p.f.recorder.text("playlabel"), std::string(qz::kStoppedAfterError));
    QCOMPARE(p.f.ctx->playback.currentplay.load(), 1);
    QCOMPARE(get(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QString("Stopped"));
    QTRY_COMPARE(log.last("PlaybackStatus").toString(), QString("Stopped"));

    // Stop clears it; the next playback is Playing again.
    QCOMPARE(call(kPlayer, QStringLiteral("Stop")).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(p.f.ctx->playback.currentplay.load(), 0);
    // Once Stop has cleared currentplay, a new session can claim playback again.
    qz::PlaybackSession next(*p.f.ctx, {});
    QVERIFY(next.claimed());
    QCOMPARE(get(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QString("Playing"));
    QTRY_COMPARE(log.last("PlaybackStatus").toString(), QString("Playing"));
}

// Next and Previous move through the queue (opening the track when nothing
// plays), CanGoNext follows the place and the loop, and LoopStatus and
// Shuffle are written and announced.
void MprisTest::queueMoves() {
    Player p(true);
    QVERIFY(p.ok);
    SignalLog log;
    const std::vector<std::string> tracks = {tagged_file("q1.qolm", {{"trck", "One"}}),
                                             tagged_file("q2.qolm", {{"trck", "Two"}}),
                                             tagged_file("q3.qolm", {{"trck", "Three"}})};
    p.f.ctx->queue.add(tracks);
    // Opens the first of the three queued tracks without playing it, which makes CanGoNext true.
    qz::openqolm(*p.f.ctx, tracks[0]);
    QTRY_COMPARE(log.last("CanGoNext").toBool(), true);
    const auto title = [] {
        return as_map(get(kPlayer, QStringLiteral("Metadata"))).value("xesam:title").toString();
    };
    QCOMPARE(title(), QString("One"));
    struct Step {
        const char* method;
        std::size_t now;
    };
    // `now` is the queue index expected after each call. The third Next is at the last track with
    // looping off, so it stays at 2. Previous then returns to 1.
    for (const Step& s : {Step{"Next", 1}, Step{"Next", 2}, Step{"Next", 2}, Step{"Previous", 1}}) {
        QCOMPARE(call(kPlayer, QString::fromLatin1(s.method)).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(p.f.ctx->file.snapshot().filename0, tracks[s.now]);
        QCOMPARE(p.f.ctx->playback.currentplay.load(), 0);  // opened, not played
    }
    QCOMPARE(title(), QString("Two"));
    // From index 1 this Next reaches the last track, where CanGoNext turns false.
    QCOMPARE(call(kPlayer, QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(log.last("CanGoNext").toBool(), false);  // at the last track
    // Looping the playlist makes CanGoNext true again, and Next from the last track wraps to the
    // first.
    QCOMPARE(set(kPlayer, QStringLiteral("LoopStatus"), QStringLiteral("Playlist")).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(get(kPlayer, QStringLiteral("LoopStatus")).toString(), QString("Playlist"));
    QTRY_COMPARE(log.last("CanGoNext").toBool(), true);
    QCOMPARE(log.last("LoopStatus").toString(), QString("Playlist"));
    QCOMPARE(call(kPlayer, QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(p.f.ctx->file.snapshot().filename0, tracks[0]);  // wraps round
    QCOMPARE(set(kPlayer, QStringLiteral("Shuffle"), true).type(), QDBusMessage::ReplyMessage);
    QVERIFY(get(kPlayer, QStringLiteral("Shuffle")).toBool());
    QTRY_COMPARE(log.last("Shuffle").toBool(), true);
    // A loop status that MPRIS does not name changes nothing.
    set(kPlayer, QStringLiteral("LoopStatus"), QStringLiteral("Sometimes"));
    QCOMPARE(get(kPlayer, QStringLiteral("LoopStatus")).toString(), QString("Playlist"));
}

void MprisTest::volumeSteps_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("entry");
    // A value is clamped to 0..1 and snapped to the nearest menu step. For example, 0.91 lies 0.09
    // from 1.0 and 0.11 from 0.8, so it gives 100%; 0.11 lies 0.09 from 0.2, so it gives 20%.
    QTest::newRow("full") << 1.0 << "100%";
    QTest::newRow("just below full") << 0.91 << "100%";
    QTest::newRow("nearer 80") << 0.89 << "80%";
    QTest::newRow("nearer 60") << 0.65 << "60%";
    QTest::newRow("nearer 40") << 0.45 << "40%";
    QTest::newRow("nearer 20") << 0.11 << "20%";
    QTest::newRow("nearer 0") << 0.09 << "0%";
    QTest::newRow("below 0") << -0.5 << "0%";
    QTest::newRow("above 1") << 1.7 << "100%";
}

void MprisTest::volumeSteps() {
    QFETCH(double, value);
    QFETCH(QString, entry);
    Player p;
    QVERIFY(p.ok);
    auto* menu = p.f.find<QComboBox>("volumemenu");
    QVERIFY(menu);
    // The menu starts at 100%, so rows expecting 100% first move it to 40%.
    if (entry == "100%") menu->setCurrentText("40%");  // so that every row changes something
    QCOMPARE(set(kPlayer, QStringLiteral("Volume"), value).type(), QDBusMessage::ReplyMessage);
    // "80%" loses its last character, giving 80 and then 0.8.
    const double step = entry.chopped(1).toInt() / 100.0;
    QCOMPARE(menu->currentText(), entry);
    QCOMPARE(QString::fromStdString(p.f.ctx->controls.varvolume), entry);
    QCOMPARE(p.f.ctx->playback.volumevar.load(), step);
    // The Volume property reads back the snapped step, not the value that was sent.
    QCOMPARE(get(kPlayer, QStringLiteral("Volume")).toDouble(), step);
}

void MprisTest::changesAreAnnouncedOnce() {
    Player p;
    QVERIFY(p.ok);
    SignalLog log;
    // 600 ms with no state change must produce no announcement.
    spin(600);
    QCOMPARE(log.changes.size(), 0);  // nothing changed, nothing announced

    p.set_state(1, false);
    // Each change is announced once: the count rises by one per change.
    QTRY_COMPARE(log.count("PlaybackStatus"), 1);
    QCOMPARE(log.last("PlaybackStatus").toString(), QString("Playing"));
    p.set_state(1, true);
    QTRY_COMPARE(log.count("PlaybackStatus"), 2);
    QCOMPARE(log.last("PlaybackStatus").toString(), QString("Paused"));
    // A change made on another thread (an engine's worker) is told too.
    std::thread([&p] { p.f.ctx->playback.currentplay = 0; }).join();
    QTRY_COMPARE(log.count("PlaybackStatus"), 3);
    QCOMPARE(log.last("PlaybackStatus").toString(), QString("Stopped"));

    // The volume menu, as a user picks an entry.
    p.f.find<QComboBox>("volumemenu")->setCurrentText("20%");
    QTRY_COMPARE(log.count("Volume"), 1);
    QCOMPARE(log.last("Volume").toDouble(), 0.2);

    // Opening a file from the program's own dialog path.
    const std::string path = tagged_file("announced.1.qolm", {{"trck", "Announced"}});
    qz::openqolm(*p.f.ctx, path);
    QTRY_COMPARE(log.count("Metadata"), 1);
    QCOMPARE(as_map(log.last("Metadata")).value("xesam:title").toString(), QString("Announced"));

    // The same state polled again is not announced again.
    const qsizetype seen = log.changes.size();
    spin(600);
    QCOMPARE(log.changes.size(), seen);
}

void MprisTest::position() {
    Player p;
    QVERIFY(p.ok);
    // With nothing playing, Position is 0, sent as an int64.
    QCOMPARE(get(kPlayer, QStringLiteral("Position")).metaType(), QMetaType::fromType<qlonglong>());
    QCOMPARE(get(kPlayer, QStringLiteral("Position")).toLongLong(), 0);
    p.set_state(1, true);
    auto& meters = p.f.ctx->playback.meters;
    meters.reset(kRate);
    // 8000 × 5 / 4 = 10000 frames at 8000 frames per second is 1.25 s, which is 1,250,000 µs.
    meters.publish_position(kRate * 5 / 4, kRate * 5 / 4, false, std::chrono::steady_clock::now());
    QCOMPARE(get(kPlayer, QStringLiteral("Position")).toLongLong(), 1'250'000);
}

void MprisTest::seeks_data() {
    QTest::addColumn<int>("currentplay");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("own_track");  // SetPosition: the open track's id, or another
    QTest::addColumn<qlonglong>("us");
    QTest::addColumn<qlonglong>("seek_to");  // frame asked of the engine, -1 none
    QTest::addColumn<qlonglong>("seeked");   // Seeked position, -1 none
    // The position is 1 s in.
    QTest::newRow("Seek forward") << 1 << "Seek" << true << 500'000LL << 12000LL << 1'500'000LL;
    QTest::newRow("Seek back past the start") << 1 << "Seek" << true << -4'000'000LL << 0LL << 0LL;
    QTest::newRow("Seek past the end")
        << 1 << "Seek" << true << 9'000'000LL << qlonglong(kFrames) << 3'000'000LL;
    QTest::newRow("Seek when stopped") << 0 << "Seek" << true << 500'000LL << -1LL << -1LL;
    QTest::newRow("SetPosition") << 1 << "SetPosition" << true << 2'000'000LL << 16000LL
                                 << 2'000'000LL;
    QTest::newRow("SetPosition, other track")
        << 1 << "SetPosition" << false << 2'000'000LL << -1LL << -1LL;
    QTest::newRow("SetPosition before the start")
        << 1 << "SetPosition" << true << -1LL << -1LL << -1LL;
    QTest::newRow("SetPosition past the end")
        << 1 << "SetPosition" << true << 3'000'001LL << -1LL << -1LL;
}

void MprisTest::seeks() {
    QFETCH(int, currentplay);
    QFETCH(QString, method);
    QFETCH(bool, own_track);
    QFETCH(qlonglong, us);
    QFETCH(qlonglong, seek_to);
    QFETCH(qlonglong, seeked);
    Player p;
    QVERIFY(p.ok);
    qz::openqolm(*p.f.ctx, tagged_file("seek.1.qolm", {}));
    p.set_state(currentplay, false);
    auto& meters = p.f.ctx->playback.meters;
    meters.reset(kRate);
    // Publishes 8000 frames, which puts the position 1 s in for every row.
    meters.publish_position(kRate, kRate, false, std::chrono::steady_clock::now());
    // The log starts after the setup, so it sees only the Seeked caused by the call.
    SignalLog log;

    QVariantList args;
    if (method == "SetPosition") {
        // SetPosition takes the track's object path first: either the open track's own id or one
        // that differs.
        const QString id = own_track ? p.mpris->track_id() : QString("/org/qolm_zarno/track/other");
        args << QVariant::fromValue(QDBusObjectPath(id));
    }
    args << us;
    QCOMPARE(call(kPlayer, method, args).type(), QDBusMessage::ReplyMessage);
    // Read straight after the reply, so any seek request is stored before OpenUri's sibling call
    // returns. -1 means no request was made.
    QCOMPARE(p.f.ctx->playback.seek_to.load(), seek_to);
    if (seeked < 0) {
        // After 100 ms without a Seeked signal, the call is taken as having announced nothing.
        spin(100);
        QVERIFY(log.seeks.isEmpty());
    } else {
        QTRY_COMPARE(log.seeks.size(), 1);
        QCOMPARE(log.seeks.front(), seeked);
    }
}

void MprisTest::raiseAndQuit() {
    Player p(true);
    QVERIFY(p.ok);
    int closes = 0;
    // Counts close requests, so Quit does not end the test process.
    p.f.window.root->on_close = [&closes] { ++closes; };
    QVERIFY(!p.f.window.root->isVisible());
    // Raise shows the hidden window.
    QCOMPARE(call(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
    QVERIFY(p.f.window.root->isVisible());
    // Quit closes the main window, whose close request is the program's end.
    QCOMPARE(call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    // The close may come after the reply, hence the QTRY wait.
    QTRY_COMPARE(closes, 1);
}

void MprisTest::unavailable_data() {
    QTest::addColumn<bool>("name_taken");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no session bus") << false << "no D-Bus session bus";
    QTest::newRow("name taken") << true << "is taken";
}

void MprisTest::unavailable() {
    QFETCH(bool, name_taken);
    QFETCH(QString, reason);
    MainWindowFixture f(false);
    // A bus address with no socket behind it yields an unconnected connection, which is the "no
    // session bus" case.
    QDBusConnection bus = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/qolm-bus"), QStringLiteral("no-bus"));
    if (name_taken) {
        // The client takes the player's service name first, so the player's request on the real
        // session bus fails. The name is released right after, so the Player below can take it.
        QVERIFY(client().registerService(kService));
        bus = QDBusConnection::sessionBus();
    }
    qz::ConsoleCapture capture(false);
    // start_mpris gives null and prints exactly one line with the reason.
    const std::unique_ptr<qz::Mpris> mpris = qz::start_mpris(*f.ctx, f.window.root, bus);
    if (name_taken) client().unregisterService(kService);
    QVERIFY(!mpris);
    const std::vector<std::string> lines = capture.lines();
    QCOMPARE(lines.size(), std::size_t{1});
    const QString line = QString::fromStdString(lines.front());
    QVERIFY2(line.startsWith("MPRIS not available: ") && line.contains(reason), qPrintable(line));
    QVERIFY2(!line.endsWith("()"), qPrintable(line));  // no empty reason from the bus
    // Nothing of it stays on the bus: a player can start afterwards.
    Player p;
    QVERIFY(p.ok);
}

// QTEST_MAIN runs the slots in declaration order. The .moc include supplies the meta-object code
// for SignalLog and MprisTest.
QTEST_MAIN(MprisTest)
#include "mpris_dbus_qtest.moc"
