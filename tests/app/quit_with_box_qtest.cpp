// Quitting while a box or a dialog of the main window is open: the program
// destroys the main window from inside that box's own event loop (Quit from
// the desktop's media controls arrives there). The box must go with the
// window, once, and the worker that waited for it must get its answer.

#include <QApplication>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/ui_bridge_qt.h"

using Ask = std::function<std::string(qz::QtUiBridge&)>;
Q_DECLARE_METATYPE(Ask)

class QuitWithBoxTest : public QObject {
    Q_OBJECT
  private slots:
    void destroyWhileOpen_data();
    void destroyWhileOpen();
};

void QuitWithBoxTest::destroyWhileOpen_data() {
    QTest::addColumn<Ask>("ask");
    QTest::newRow("message box") << Ask([](qz::QtUiBridge& b) {
        b.show_message("Error", "Something went wrong.");
        return std::string("shown");
    });
    QTest::newRow("open-file dialog") << Ask([](qz::QtUiBridge& b) {
        return b.ask_open_file(
            {"Select .qolm file", QDir::tempPath().toStdString(), {{".qolm files", "*.qolm"}}});
    });
    QTest::newRow("directory dialog") << Ask([](qz::QtUiBridge& b) {
        return b.ask_directory("Choose a directory", QDir::tempPath().toStdString());
    });
}

void QuitWithBoxTest::destroyWhileOpen() {
    QFETCH(Ask, ask);
    auto* root = new QWidget();
    root->show();
    qz::QtUiBridge bridge;
    bridge.set_root(root);

    // As the program's shutdown does: the window goes while the box runs its
    // loop. The timer fires inside that loop.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !root) return;
        QCOMPARE(modal->parentWidget(), root);
        delete root;
        root = nullptr;
    });
    poll.start();

    std::atomic<bool> answered{false};
    std::string answer;
    std::thread worker([&] {
        answer = ask(bridge);
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
    worker.join();
    QVERIFY(root == nullptr);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // A dialog that went with the window chose nothing.
    if (answer != "shown") QCOMPARE(answer, std::string());
}

QTEST_MAIN(QuitWithBoxTest)
#include "quit_with_box_qtest.moc"
