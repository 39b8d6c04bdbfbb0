// The back-end switch for real: the program runs in a child process (this
// executable, which runs the program's own start-up when told to by its
// environment), the back-end box is ticked or cleared and "Save settings"
// pressed there, and the test reads the child's console to see the same
// process start again in the other back-end mode.
//
// The child is this test executable rather than qolm-zarno because the
// restart re-executes the running executable (/proc/self/exe), and only this
// one can press the buttons: pressing them is all that is added to the
// program's start-up.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup_qt.h"

namespace {

constexpr const char* kRunProgram = "QOLM_RESTART_TEST_PROGRAM";
constexpr const char* kPressSave = "QOLM_RESTART_TEST_BOX";  // "1" tick, "0" clear, then Save
// Set with kPressSave: before Save, choose these values too, so that the run
// after the restart shows whether they were kept.
constexpr const char* kChooseValues = "QOLM_RESTART_TEST_CHOOSE";
// A run that presses nothing prints its kept values in one line once its
// window is up.
constexpr const char* kReport = "QOLM_RESTART_TEST_REPORT";
constexpr const char* kReportPrefix = "kept values: ";

// In the child: once the main window is up, set the back-end box and press
// Save. The environment variable is removed first, so the new run after the
// restart leaves the buttons alone.
void press_save_when_ready() {
    const bool tick = qgetenv(kPressSave) == "1";
    const bool choose = qEnvironmentVariableIsSet(kChooseValues);
    qunsetenv(kPressSave);
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, tick, choose] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = top->findChild<QCheckBox*>(QStringLiteral("checkbackend"));
            auto* save = top->findChild<QPushButton*>(QStringLiteral("buttonsubmitchannel"));
            if (box && save && top->isVisible()) {
                timer->stop();
                timer->deleteLater();
                if (choose) {
                    top->findChild<QComboBox*>("menublocksize")->setCurrentText("1024");
                    top->findChild<QComboBox*>("volumemenu")->setCurrentText("60%");
                    top->findChild<QComboBox*>("option3")->setCurrentText("[1,2,5,6,7,8]");
                    top->findChild<QCheckBox*>("checkchanmap")->setChecked(true);
                    top->findChild<QLineEdit*>("entryoverride")->setText("44");
                }
                box->setChecked(tick);
                save->click();
                return;
            }
        }
    });
    timer->start(50);
}

void schedule_press() { QTimer::singleShot(0, press_save_when_ready); }

void report_when_ready() {
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* block = top->findChild<QComboBox*>("menublocksize");
            if (!block || !top->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            const QString line =
                QStringLiteral("%1block=%2 volume=%3 map6=%4 mapping=%5 header=%6")
                    .arg(kReportPrefix, block->currentText(),
                         top->findChild<QComboBox*>("volumemenu")->currentText(),
                         top->findChild<QComboBox*>("option3")->currentText(),
                         top->findChild<QCheckBox*>("checkchanmap")->isChecked() ? "on" : "off",
                         top->findChild<QLineEdit*>("entryoverride")->text());
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
            return;
        }
    });
    timer->start(50);
}

void schedule_report() { QTimer::singleShot(0, report_when_ready); }

// Reads the child's lines until one starts with `prefix` (returned), the
// child ends, or 30 s pass.
QString line_starting(QProcess& child, const QString& prefix, QStringList& lines) {
    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(200);
        pending += child.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            if (lines.last().startsWith(prefix)) return lines.last();
        }
    }
    return {};
}

// Each case starts from no kept settings (the test's own empty folder).
void forget_kept_settings() {
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + "/qolm-zarno/settings");
}

void start_child(QProcess& child, const QStringList& args,
                 const QList<QPair<QString, QString>>& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRunProgram, "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto& [name, value] : extra) env.insert(name, value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), args);
}

}  // namespace

class BackendRestartTest : public QObject {
    Q_OBJECT

  private slots:
    void restartsInTheOtherMode_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("announce");
        QTest::addColumn<QString>("second");
        QTest::newRow("to_pulseaudio") << QStringList{} << "1"
                                       << "Loading the PortAudio back end (portaudio)"
                                       << "Restarting with the PulseAudio back end"
                                       << "Loading the PulseAudio back end (libpulse)";
        QTest::newRow("back_to_portaudio") << QStringList{"--soundcard"} << "0"
                                           << "Loading the PulseAudio back end (libpulse)"
                                           << "Restarting with the PortAudio back end"
                                           << "Loading the PortAudio back end (portaudio)";
    }

    void restartsInTheOtherMode() {
        QFETCH(QStringList, args);
        QFETCH(QString, box);
        QFETCH(QString, first);
        QFETCH(QString, announce);
        QFETCH(QString, second);
        forget_kept_settings();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRunProgram, "1");
        env.insert(kPressSave, box);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForStarted());
        const qint64 pid = child.processId();

        // Read lines until the second start's back-end line, or time out.
        QStringList lines;
        QByteArray pending;
        QElapsedTimer clock;
        clock.start();
        auto seen = [&](const QString& line) { return lines.contains(line); };
        while (clock.elapsed() < 30000 &&
               !(seen(announce) && lines.lastIndexOf(second) > lines.indexOf(announce))) {
            if (child.state() != QProcess::Running) break;
            child.waitForReadyRead(200);
            pending += child.readAllStandardOutput();
            int nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(pending.left(nl));
                pending.remove(0, nl + 1);
            }
        }
        const bool running = child.state() == QProcess::Running;
        const qint64 pid_after = child.processId();
        child.kill();
        child.waitForFinished(5000);

        const QString shown = lines.join(QLatin1Char('\n'));
        QVERIFY2(running, qPrintable("the child ended:\n" + shown));
        const int a = static_cast<int>(lines.indexOf(first));
        const int b = static_cast<int>(lines.indexOf("Custom channel mappings inactive"));
        const int c = static_cast<int>(lines.indexOf(announce));
        const int d = static_cast<int>(lines.lastIndexOf(second));
        QVERIFY2(a >= 0 && a < b && b < c && c < d, qPrintable(shown));
        // Steps 8 to 10 do not run before a restart.
        QVERIFY2(!lines.mid(c).contains("Doing nothing with device"), qPrintable(shown));
        QCOMPARE(pid_after, pid);  // the same process, a new run of the program
    }

    // Values chosen and saved in one run are in force in the next: the new
    // run that the back-end switch starts, and a later start of the program.
    // The test's own XDG_CONFIG_HOME (an empty folder) holds the file.
    void keptAcrossRestarts_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("switches");
        QTest::newRow("backend_switch") << "1" << true;
        QTest::newRow("next_start") << "0" << false;
    }

    void keptAcrossRestarts() {
        QFETCH(QString, box);
        QFETCH(bool, switches);
        forget_kept_settings();
        const QString expected = QString(kReportPrefix) +
                                 "block=1024 volume=60% map6=[1,2,5,6,7,8] mapping=on header=44";
        QStringList lines;
        QProcess first;
        start_child(first, {}, {{kPressSave, box}, {kChooseValues, "1"}, {kReport, "1"}});
        QVERIFY(first.waitForStarted());
        QString report;
        if (switches) {
            // The same process starts again in PulseAudio mode and reports.
            report = line_starting(first, kReportPrefix, lines);
        } else {
            QVERIFY2(!line_starting(first, "Keeping the PortAudio back end", lines).isEmpty(),
                     qPrintable(lines.join('\n')));
            // Save keeps the file on a worker, once it has named the device.
            QTRY_VERIFY_WITH_TIMEOUT(
                QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/qolm-zarno/settings"),
                20000);
            first.kill();
            first.waitForFinished(5000);
            QProcess second;
            start_child(second, {}, {{kReport, "1"}});
            QVERIFY(second.waitForStarted());
            report = line_starting(second, kReportPrefix, lines);
            second.kill();
            second.waitForFinished(5000);
        }
        first.kill();
        first.waitForFinished(5000);
        QCOMPARE(report, expected);
        if (switches) {
            QVERIFY2(lines.contains("Loading the PulseAudio back end (libpulse)"),
                     qPrintable(lines.join('\n')));
        }
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kRunProgram)) {
        // The program itself, as qolm-zarno's main runs it.
        if (qEnvironmentVariableIsSet(kPressSave)) {
            qAddPreRoutine(schedule_press);
        } else if (qEnvironmentVariableIsSet(kReport)) {
            qAddPreRoutine(schedule_report);
        }
        return qz::run_program(argc, argv);
    }
    QApplication app(argc, argv);
    BackendRestartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "backend_restart_pulse_qtest.moc"
