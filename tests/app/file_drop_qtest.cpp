// Files dropped on the main window: a local .qolm file opens as with "Open
// .qolm file"; anything else is refused with the reader's failure lines and
// leaves the window and the open-file record alone.

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "app/file_drop_qt.h"
#include "base/console.h"
#include "support/main_window_fixture_qt.h"
#include "support/qolm_builder.h"

using qz::test::MainWindowFixture;

Q_DECLARE_METATYPE(QList<QUrl>)

class FileDropTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void drop_data();
    void drop();
    void dropWithoutUrls();

  private:
    QUrl local(const QString& name) const { return QUrl::fromLocalFile(dir_.filePath(name)); }
    QTemporaryDir dir_;
};

void FileDropTest::initTestCase() {
    QVERIFY(dir_.isValid());
    qz::test::QolmSpec spec;
    spec.channels = 4;
    spec.tags = {{"trck", "Night Drive"},
                 {"arti", "The Band"},
                 {"albm", ""},
                 {"year", "2024"},
                 {"tnum", "1"}};
    spec.frames = qz::test::sample_bytes({1, 2, 3, 4}, 16);
    const std::vector<unsigned char> bytes = qz::test::build_qolm(spec);
    const QByteArray qolm(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    // A WAV header is enough: a refused drop must never read the file.
    const QByteArray wav("RIFF\x24\0\0\0WAVEfmt ", 16);
    for (const auto& [name, content] :
         {std::pair{"one.qolm", qolm}, {"two.qolm", qolm}, {"stem.wav", wav}, {"notes.txt", wav}}) {
        QFile file(dir_.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("sub.qolm")));
}

// urls: what is dragged, in order. enter: whether the window takes the drag.
// opened: the file name that opens, empty when the drop is refused.
void FileDropTest::drop_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("opened");
    // When not empty, the drag's text/uri-list as another program writes it
    // (`urls` then names the first file for the checks).
    QTest::addColumn<QByteArray>("list");
    const QByteArray none;
    QTest::newRow("one .qolm") << QList<QUrl>{local("one.qolm")} << true << "one.qolm" << none;
    QTest::newRow("several, the .qolm second")
        << QList<QUrl>{local("stem.wav"), local("two.qolm"), local("one.qolm")} << true
        << "two.qolm" << none;
    QTest::newRow("a .wav") << QList<QUrl>{local("stem.wav")} << true << "" << none;
    QTest::newRow("local files, none .qolm")
        << QList<QUrl>{local("notes.txt"), local("stem.wav")} << true << "" << none;
    QTest::newRow("a directory named .qolm")
        << QList<QUrl>{QUrl::fromLocalFile(dir_.path() + "/sub.qolm")} << true << "" << none;
    QTest::newRow("a non-local .qolm")
        << QList<QUrl>{QUrl("https://example.org/music/one.qolm")} << false << "" << none;
    QTest::newRow("a non-local one before a local .qolm")
        << QList<QUrl>{QUrl("sftp://host/one.qolm"), local("two.qolm")} << false << "" << none;
    // "localhost" is this machine; any other host is not.
    QTest::newRow("a .qolm on localhost")
        << QList<QUrl>{QUrl("file://localhost" + dir_.path() + "/one.qolm")} << true << "one.qolm"
        << none;
    QTest::newRow("a .qolm on another machine")
        << QList<QUrl>{QUrl("file://otherhost" + dir_.path() + "/one.qolm")} << false << "" << none;
    QTest::newRow("a list with comment lines")
        << QList<QUrl>{local("two.qolm")} << true << "two.qolm"
        << ("# dragged from a file manager\r\n" + local("two.qolm").toEncoded() +
            "\r\n#another comment\r\n");
}

void FileDropTest::drop() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, enter);
    QFETCH(QString, opened);
    QFETCH(QByteArray, list);

    MainWindowFixture f(false);
    QWidget* root = f.window.root;
    QVERIFY(root->acceptDrops());
    qz::ConsoleCapture console(false);
    QMimeData data;
    if (list.isEmpty()) {
        data.setUrls(urls);
    } else {
        data.setData(QStringLiteral("text/uri-list"), list);
    }
    const QPoint pos = root->rect().center();

    QDragEnterEvent drag(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
    drag.setDropAction(Qt::MoveAction);
    drag.setAccepted(!enter);  // so the answer has to come from the window
    QApplication::sendEvent(root, &drag);
    QCOMPARE(drag.isAccepted(), enter);
    if (enter) QCOMPARE(drag.dropAction(), Qt::CopyAction);  // never a move of the file

    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    drop.setAccepted(opened.isEmpty());
    QApplication::sendEvent(root, &drop);
    if (enter) {
        QCOMPARE(drop.isAccepted(), !opened.isEmpty());
    } else {
        // Qt hands a drop only to a window that took the drag: nothing may
        // happen. Were it handed on anyway, the window refuses it as well.
        QVERIFY(console.lines().empty());
        QVERIFY(f.recorder.events().empty());
        QVERIFY(!qz::open_dropped_files(*f.ctx, &data));
    }

    const std::vector<std::string> lines = console.lines();
    if (opened.isEmpty()) {
        QCOMPARE(lines.size(), std::size_t{2});
        QCOMPARE(lines[0], std::string("Something went wrong read1"));
        QVERIFY2(lines[1].find(urls.first().isLocalFile()
                                   ? urls.first().toLocalFile().toStdString()
                                   : urls.first().toString().toStdString()) != std::string::npos,
                 lines[1].c_str());
        // The user is told in a box as well, with the same reason.
        const auto events = f.recorder.events();
        QCOMPARE(events.size(), std::size_t{1});
        QCOMPARE(events[0].target, std::string("Error"));
        QVERIFY2(events[0].value.find(lines[1]) != std::string::npos, events[0].value.c_str());
        QCOMPARE(f.ctx->file.snapshot().filename0, std::string());
        QCOMPARE(f.ctx->file.snapshot().numchan00, std::uint64_t{0});
    } else {
        // What "Open .qolm file" does with a named file: the path in full, the
        // header read, the tags shown.
        const std::string path = dir_.filePath(opened).toStdString();
        QCOMPARE(f.ctx->file.snapshot().filename0, path);
        QCOMPARE(f.ctx->file.snapshot().numchan00, std::uint64_t{4});
        QCOMPARE(f.recorder.text("labelopen1"), "Selected file:\n" + path);
        QCOMPARE(f.recorder.text("labelaudio8"), std::string("Number of channels: 4.0"));
        QCOMPARE(f.recorder.title(), std::string("Night Drive by The Band - qolm zarno"));
        QVERIFY(!lines.empty());
        QCOMPARE(lines.front(), "Opening " + path);
        QVERIFY(std::find(lines.begin(), lines.end(), "Something went wrong read1") == lines.end());
    }
}

// Text dragged from another program carries no URLs, even when it reads like a
// path: the drag is not taken, and a drop handed on anyway is refused.
void FileDropTest::dropWithoutUrls() {
    MainWindowFixture f(false);
    QWidget* root = f.window.root;
    qz::ConsoleCapture console(false);
    QMimeData data;
    data.setText(dir_.filePath(QStringLiteral("one.qolm")));
    const QPoint pos = root->rect().center();

    QDragEnterEvent drag(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drag.setAccepted(true);
    QApplication::sendEvent(root, &drag);
    QVERIFY(!drag.isAccepted());

    QVERIFY(!qz::open_dropped_files(*f.ctx, &data));
    const std::vector<std::string> lines = console.lines();
    QCOMPARE(lines.size(), std::size_t{2});
    QCOMPARE(lines[0], std::string("Something went wrong read1"));
    QCOMPARE(f.recorder.events().size(), std::size_t{1});
    QCOMPARE(f.recorder.events()[0].target, std::string("Error"));
    QCOMPARE(f.ctx->file.snapshot().filename0, std::string());
}

QTEST_MAIN(FileDropTest)
#include "file_drop_qtest.moc"
