// The track information form: prefill from the stored values, submitting by
// the button and by Return, closing without storing, focus, and the entries'
// key filters as the user types.

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "base/context.h"
#include "creator/track_info_form_qt.h"
#include "support/recording_ui_bridge.h"

namespace qz {

class TrackInfoFormTest : public QObject {
    Q_OBJECT

    static QLineEdit* entry(QWidget* form, const char* name) {
        // findChild searches every descendant by object name and returns nullptr when none
        // matches, so a wrong name makes the callers below dereference null unless they check
        // first, as the first test does with QVERIFY2.
        return form->findChild<QLineEdit*>(name);
    }

  private slots:
    // With an empty context the form opens at (600, 200) with all five entries blank, and once the
    // window is active the track name entry holds the keyboard focus.
    void opensEmptyWithFocusOnTrackName() {
        test::RecordingUiBridge ui;
        AppContext ctx(ui);
        // A QPointer turns null when its widget is destroyed, which is how the end of this test
        // sees that closing deletes the form.
        QPointer<QWidget> form = addtrackinfo(ctx);
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QString("Add track info"));
        QCOMPARE(form->pos(), QPoint(600, 200));
        for (const char* name : {"entrytrackname", "entryartistname", "entryalbumname",
                                 "entrytracknum", "entryyear"}) {
            QVERIFY2(entry(form, name), name);
            QCOMPARE(entry(form, name)->text(), QString());
        }
        // focusWidget is only checked after the window is active; qWaitForWindowActive returns
        // false on timeout, which fails the test here.
        QVERIFY(QTest::qWaitForWindowActive(form));
        QCOMPARE(form->focusWidget(), entry(form, "entrytrackname"));
        form->close();
        // QTRY_VERIFY keeps processing events until the condition holds or it times out, so a
        // deletion that happens after close returns is still seen.
        QTRY_VERIFY(form.isNull());
        QVERIFY(ui.events().empty());  // closing stores nothing
    }

    // Stored strings reach the entries unchanged: the two trailing blanks of "Song  " survive,
    // "1/9" keeps its slash, and the album, never set, shows empty.
    void prefillsStoredValuesWithTheirBlanks() {
        test::RecordingUiBridge ui;
        AppContext ctx(ui);
        ctx.trackinfo.tracknamec = "Song  ";
        ctx.trackinfo.artistnamec = "Band";
        ctx.trackinfo.yearnumc = "1999";
        ctx.trackinfo.tracknumc = "1/9";
        QWidget* form = addtrackinfo(ctx);
        QCOMPARE(entry(form, "entrytrackname")->text(), QString("Song  "));
        QCOMPARE(entry(form, "entryartistname")->text(), QString("Band"));
        QCOMPARE(entry(form, "entryalbumname")->text(), QString());
        QCOMPARE(entry(form, "entrytracknum")->text(), QString("1/9"));
        QCOMPARE(entry(form, "entryyear")->text(), QString("1999"));
        form->close();
    }

    // Each row names the way to submit: "button" clicks the submit button, and any other value is
    // the object name of the entry that receives Return.
    void submits_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("return in track name") << "entrytrackname";
        QTest::newRow("return in year") << "entryyear";
        QTest::newRow("return in track number") << "entrytracknum";
    }
    // Whatever the trigger, the exact typed text lands in ctx.trackinfo, the untouched album stays
    // empty, labelinfoadded reads "Track info saved", and the form is destroyed.
    void submits() {
        QFETCH(QString, how);
        test::RecordingUiBridge ui;
        AppContext ctx(ui);
        QPointer<QWidget> form = addtrackinfo(ctx);
        // These strings hold an apostrophe, parentheses, a trailing blank, an ampersand and a
        // slash, so the entries' key filters must let all of them through in these fields.
        QTest::keyClicks(entry(form, "entrytrackname"), "It's (live) ");
        QTest::keyClicks(entry(form, "entryartistname"), "A&B");
        QTest::keyClicks(entry(form, "entrytracknum"), "3/12");
        QTest::keyClicks(entry(form, "entryyear"), "2024");
        if (how == "button") {
            QTest::mouseClick(form->findChild<QPushButton*>("buttonsubmittrackinfo"),
                              Qt::LeftButton);
        } else {
            // The row value doubles as an object name; the pointer from toUtf8().constData() lives
            // only until the end of this full expression, which covers the lookup.
            QTest::keyClick(entry(form, how.toUtf8().constData()), Qt::Key_Return);
        }
        QCOMPARE(QString::fromStdString(ctx.trackinfo.tracknamec), QString("It's (live) "));
        QCOMPARE(QString::fromStdString(ctx.trackinfo.artistnamec), QString("A&B"));
        QCOMPARE(QString::fromStdString(ctx.trackinfo.albumnamec), QString());
        QCOMPARE(QString::fromStdString(ctx.trackinfo.tracknumc), QString("3/12"));
        QCOMPARE(QString::fromStdString(ctx.trackinfo.yearnumc), QString("2024"));
        QCOMPARE(QString::fromStdString(ui.text("labelinfoadded")), QString("Track info saved"));
        QTRY_VERIFY(form.isNull());
    }

    // Each row gives an entry, the characters typed into it and the text the filter leaves: typing
    // "19x99" into the year keeps "1999", and a dot is dropped from the track name but kept in the
    // track number.
    void filtersRefuseKeystrokes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("dot in track name") << "entrytrackname"
                                           << "a.b"
                                           << "ab";
        QTest::newRow("dot in track number") << "entrytracknum"
                                             << "1.2"
                                             << "1.2";
        QTest::newRow("apostrophe in track number") << "entrytracknum"
                                                    << "1'2"
                                                    << "12";
        QTest::newRow("letters in year") << "entryyear"
                                         << "19x99"
                                         << "1999";
        // The accented letter is two UTF-8 bytes but one QChar, so it is sent as a single
        // keystroke and refused, leaving "caf".
        QTest::newRow("accented letter in album")
            << "entryalbumname" << QString::fromUtf8("caf\xc3\xa9") << "caf";
        QTest::newRow("quote in artist") << "entryartistname"
                                         << "a\"b"
                                         << "ab";
    }
    void filtersRefuseKeystrokes() {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        test::RecordingUiBridge ui;
        AppContext ctx(ui);
        QWidget* form = addtrackinfo(ctx);
        QLineEdit* e = entry(form, name.toUtf8().constData());
        // One key event per character, as a keyboard would send it (also for
        // characters outside Latin-1 that keyClicks cannot send).
        for (const QChar ch : typed) {
            // The key code is Key_unknown, so the character travels only in the event's text and
            // the filter is judged on that text.
            QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        QCOMPARE(e->text(), kept);
        form->close();
    }
};

}  // namespace qz

QTEST_MAIN(qz::TrackInfoFormTest)
#include "track_info_form_qtest.moc"
