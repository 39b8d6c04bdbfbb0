// The Player's file-information panel: its texts at start-up and after a file
// named on the command line is opened through the real Qt bridge.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "base/console.h"
#include "base/context.h"
#include "app/main_window_qt.h"
#include "app/ui_bridge_qt.h"
#include "format/info_panel_qt.h"
#include "format/open_qolm.h"
#include "support/qolm_builder.h"

class InfoPanelTest : public QObject {
    Q_OBJECT

    QString text_of(qz::MainWindow& w, const char* name) {
        auto* label = w.root->findChild<QLabel*>(name);
        if (label) return label->text();
        auto* button = w.root->findChild<QPushButton*>(name);
        return button ? button->text() : QStringLiteral("<missing>");
    }

private slots:
    // Each row pairs a widget's object name with the text it shows right after the panel is built,
    // before any file is opened.
    void initial_texts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("heading") << "labelopen0" << ".qolm Player\n";
        QTest::newRow("open") << "buttonopen" << "Open .qolm file";
        QTest::newRow("selected") << "labelopen1" << "Selected file:\n";
        QTest::newRow("spacer") << "labelaudio2" << "\n";
        QTest::newRow("channels") << "labelaudio8" << "Number of channels: 0";
        QTest::newRow("rate") << "labelaudio6" << "Sample rate: 0";
        QTest::newRow("depth") << "labelaudio7" << "Bit depth: 0";
        QTest::newRow("header") << "labelaudio82" << "Header size:";
        QTest::newRow("items") << "labelmetaitems" << "Metadata items: \n";
        QTest::newRow("length") << "labelaudiolength" << "Length: ";
        QTest::newRow("track") << "labelaudio9" << "Track name: ";
        QTest::newRow("artist") << "labelaudio10" << "Artist name: ";
        QTest::newRow("album") << "labelaudio11" << "Album name: ";
        QTest::newRow("number") << "labelaudio12" << "Track number: ";
        QTest::newRow("year") << "labelaudio13" << "Year: \n\n";
    }
    void initial_texts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        qz::QtUiBridge bridge;
        qz::AppContext ctx(bridge);
        // set_root points the bridge at this window's tree, so texts set by name reach the panel
        // built into frametab31.
        qz::MainWindow w = qz::create_main_window();
        bridge.set_root(w.root);
        qz::build_info_panel(ctx, w.frametab31);
        QCOMPARE(text_of(w, name.toUtf8().constData()), text);
        // The test owns the window tree; deleting the root frees every child widget with it.
        delete w.root;
    }

    void command_line_open_fills_panel_and_title() {
        qz::test::QolmSpec spec;
        spec.channels = 4;
        spec.rate = 48000;
        spec.bit_depth = 24;
        // Tag values hold HTML-like tags and an ampersand to show that file text is displayed
        // literally.
        spec.tags = {{"trck", "<b>x</b>"}, {"arti", "Band & Co"}, {"albm", "LP"},
                     {"year", "2001"}, {"tnum", "7"}};
        const std::string path = qz::test::write_temp_file("panel.qolm", qz::test::build_qolm(spec));
        qz::QtUiBridge bridge;
        qz::AppContext ctx(bridge);
        qz::MainWindow w = qz::create_main_window();
        bridge.set_root(w.root);
        qz::build_info_panel(ctx, w.frametab31);
        qz::ConsoleCapture console(false);
        // The path goes straight to openqolm, as from the command line, so no dialog is involved.
        qz::openqolm(ctx, path);

        QCOMPARE(text_of(w, "labelopen1"), QString::fromStdString("Selected file:\n" + path));
        // The channel count is shown with one decimal, "4.0", unlike the rate and bit depth.
        QCOMPARE(text_of(w, "labelaudio8"), QStringLiteral("Number of channels: 4.0"));
        QCOMPARE(text_of(w, "labelaudio6"), QStringLiteral("Sample rate: 48000"));
        QCOMPARE(text_of(w, "labelaudio7"), QStringLiteral("Bit depth: 24"));
        QCOMPARE(text_of(w, "labelmetaitems"), QStringLiteral("Metadata items: 5\n"));
        QCOMPARE(text_of(w, "labelaudio9"), QStringLiteral("Track name: <b>x</b>"));
        QCOMPARE(text_of(w, "labelaudio10"), QStringLiteral("Artist name: Band & Co"));
        // After opening, the year label reads "Year : " with a blank before the colon, unlike the
        // start-up "Year: ".
        QCOMPARE(text_of(w, "labelaudio13"), QStringLiteral("Year : 2001\n"));
        // The title joins the track and artist tags as "<track> by <artist> - qolm zarno", again
        // without interpreting markup.
        QCOMPARE(w.root->windowTitle(), QStringLiteral("<b>x</b> by Band & Co - qolm zarno"));
        // Text from the file is never interpreted as markup.
        for (const char* name : {"labelaudio9", "labelaudio10", "labelopen1"}) {
            QCOMPARE(w.root->findChild<QLabel*>(name)->textFormat(), Qt::PlainText);
        }
        delete w.root;
    }

    void long_file_name_wraps_instead_of_widening() {
        qz::QtUiBridge bridge;
        qz::AppContext ctx(bridge);
        qz::MainWindow w = qz::create_main_window();
        bridge.set_root(w.root);
        qz::build_info_panel(ctx, w.frametab31);
        auto* label = w.root->findChild<QLabel*>("labelopen1");
        // A 120-character name is set through the bridge, the same way opening a file would set
        // it.
        bridge.set_text("labelopen1", "Selected file:\n" + std::string(120, 'n') + ".qolm");
        w.root->show();
        w.root->adjustSize();
        // adjustSize lets the window shrink to its contents, so the label width staying within 220
        // pixels shows the name wrapped instead of widening it.
        QVERIFY(label->width() <= 220);
        // Two text lines unwrapped; the long name takes several lines of its own.
        QVERIFY(label->height() > 3 * label->fontMetrics().lineSpacing());
        delete w.root;
    }
};

QTEST_MAIN(InfoPanelTest)
#include "info_panel_qtest.moc"
