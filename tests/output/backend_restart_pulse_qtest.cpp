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
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <string>
#include <vector>

#include "app/startup_qt.h"

namespace {

constexpr const char* kRunProgram = "QOLM_RESTART_TEST_PROGRAM";
constexpr const char* kPressSave = "QOLM_RESTART_TEST_BOX";  // "1" tick, "0" clear, then Save

// In the child: once the main window is up, set the back-end box and press
// Save. The environment variable is removed first, so the new run after the
// restart leaves the buttons alone.
void press_save_when_ready() {
    const bool tick = qgetenv(kPressSave) == "1";
    qunsetenv(kPressSave);
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, tick] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = top->findChild<QCheckBox*>(QStringLiteral("checkbackend"));
            auto* save = top->findChild<QPushButton*>(QStringLiteral("buttonsubmitchannel"));
            if (box && save && top->isVisible()) {
                timer->stop();
                timer->deleteLater();
                box->setChecked(tick);
                save->click();
                return;
            }
        }
    });
    timer->start(50);
}

void schedule_press() { QTimer::singleShot(0, press_save_when_ready); }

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
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kRunProgram)) {
        // The program itself, as qolm-zarno's main runs it.
        if (qEnvironmentVariableIsSet(kPressSave)) qAddPreRoutine(schedule_press);
        return qz::run_program(argc, argv);
    }
    QApplication app(argc, argv);
    BackendRestartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "backend_restart_pulse_qtest.moc"
