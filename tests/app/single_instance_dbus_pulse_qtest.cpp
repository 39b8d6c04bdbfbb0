// One program: real launches of qolm-zarno on the test's private session bus.
// The first one holds the bus name; later ones with the same state folder
// hand their files to it and end; one with a state folder of its own runs
// beside it.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>
#include <string>
#include <vector>

#include "app/mpris_qt.h"
#include "app/single_instance_qt.h"
#include "playback/queue_memory.h"
#include "support/mpris_client_qt.h"
#include "support/qolm_builder.h"

namespace qz {
namespace {

QString program_path() { return qEnvironmentVariable("QOLM_BINARY_DIR") + "/src/qolm-zarno"; }

bool bus_has(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// A launch of the program whose console lines are gathered as they come.
struct Launch {
    QProcess process;
    QStringList lines;
    QByteArray pending;

    void start(const QString& dir, const QStringList& args, const QString& state_home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_STATE_HOME", state_home);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { read(); });
        process.start(program_path(), args);
    }
    void read() {
        pending += process.readAllStandardOutput();
        for (qsizetype at; (at = pending.indexOf('\n')) >= 0;) {
            lines << QString::fromUtf8(pending.left(at));
            pending.remove(0, at + 1);
        }
    }
    // Waits (at most 30 s, the machine may be slow) for a line.
    bool wait_for_line(const QString& line) {
        QElapsedTimer t;
        t.start();
        while (!lines.contains(line) && t.elapsed() < 30000) QTest::qWait(20);
        return lines.contains(line);
    }
    ~Launch() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

template <typename Check>
bool wait_until(Check check) {
    QElapsedTimer t;
    t.start();
    while (!check() && t.elapsed() < 30000) QTest::qWait(50);
    return check();
}

QString queue_file_text(const QString& state_home) {
    QFile f(state_home + "/qolm-zarno/queue");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString state_;
    Launch first_;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // Three seconds of a quiet tone each: long enough to be seen playing.
        test::QolmSpec spec;
        std::vector<std::int32_t> samples(2 * 44100 * 3);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 2) % 64 - 32;
        spec.frames = test::sample_bytes(samples, 16);
        const auto bytes = test::build_qolm(spec);
        for (const char* name : {"a.qolm", "b.qolm", "c.qolm"}) {
            QFile f(dir_.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        }
        QVERIFY(QDir().mkpath(dir_.filePath("state")));
        QVERIFY(QDir().mkpath(dir_.filePath("other")));
        state_ = dir_.filePath("state");
        first_.start(dir_.path(), {}, state_);
        // Its media controls come last at start-up: then it takes files.
        QVERIFY2(wait_until([] { return bus_has(QString::fromLatin1(kMprisService)); }),
                 qPrintable(first_.lines.join('\n')));
        qputenv("XDG_STATE_HOME", state_.toLocal8Bit());
        QVERIFY(bus_has(instance_service_name(queue_memory_path())));
    }

    void laterLaunchesHandTheirFilesOver_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("running_says");
        QTest::newRow("several files are queued, relative to the launch's folder")
            << QStringList{"b.qolm", "./c.qolm"} << "A new launch queued 2 tracks";
        QTest::newRow("a folder is queued") << QStringList{"."} << "A new launch queued 3 tracks";
        // Started again from the menu: the running window comes forward.
        QTest::newRow("no file") << QStringList{} << QString();
        QTest::newRow("one file plays at once")
            << QStringList{"a.qolm"} << "A new launch opens " + dir_.filePath("a.qolm");
    }
    void laterLaunchesHandTheirFilesOver() {
        QFETCH(QStringList, args);
        QFETCH(QString, running_says);
        Launch later;
        later.start(dir_.path(), args, state_);
        QVERIFY(later.process.waitForFinished(30000));
        later.read();
        QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.process.exitCode(), 0);
        QVERIFY2(later.lines.contains("Handed over to the running qolm zarno"),
                 qPrintable(later.lines.join('\n')));
        if (!running_says.isEmpty()) {
            QVERIFY2(first_.wait_for_line(running_says), qPrintable(first_.lines.join('\n')));
        }
        QCOMPARE(first_.process.state(), QProcess::Running);
        if (args.size() > 1) {
            // The queue, as the running program keeps it, names the files
            // by their full paths.
            QVERIFY2(wait_until([&] {
                         const QString kept = queue_file_text(state_);
                         return kept.contains("track " + dir_.filePath("b.qolm") + "\n") &&
                                kept.contains("track " + dir_.filePath("c.qolm") + "\n");
                     }),
                     qPrintable(queue_file_text(state_)));
        }
        if (running_says.startsWith("A new launch opens")) {
            const QString player = QString::fromLatin1(kMprisPlayerInterface);
            QVERIFY(wait_until(
                [&] { return test::mpris_get(player, "PlaybackStatus").toString() == "Playing"; }));
            const QVariantMap m = qdbus_cast<QVariantMap>(test::mpris_get(player, "Metadata"));
            QVERIFY2(m.value("xesam:url").toString().endsWith("/a.qolm"),
                     qPrintable(m.value("xesam:url").toString()));
            test::mpris_call(player, "Stop");
        }
    }

    // Programs that keep their queues apart do not hand over to each other.
    void aProgramWithAStateFolderOfItsOwnRunsBeside() {
        Launch other;
        other.start(dir_.path(), {"b.qolm"}, dir_.filePath("other"));
        qputenv("XDG_STATE_HOME", dir_.filePath("other").toLocal8Bit());
        const QString its_name = instance_service_name(queue_memory_path());
        QVERIFY2(wait_until([&] { return bus_has(its_name); }), qPrintable(other.lines.join('\n')));
        QCOMPARE(other.process.state(), QProcess::Running);
        QVERIFY(!other.lines.contains("Handed over to the running qolm zarno"));
    }
};

}  // namespace qz

QTEST_MAIN(qz::SingleInstanceTest)
#include "single_instance_dbus_pulse_qtest.moc"
