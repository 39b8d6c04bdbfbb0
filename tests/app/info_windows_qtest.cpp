// The information windows: texts, titles, places, backgrounds in each look,
// the key-binding box, the links, and the metadata viewer.

#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/info_windows_qt.h"
#include "app/looks_qt.h"
#include "base/console.h"
#include "support/main_window_fixture_qt.h"

using qz::test::MainWindowFixture;
using qz::test::pixel_of;

namespace {

using Opener = QWidget* (*)(qz::AppContext&, QWidget*);

// Collects the text of each QLabel under the window in findChildren order, skipping labels that
// hold a picture, so the expected lists in windows_data must follow the order in which each window
// creates its text labels, including those with empty text.
QStringList label_texts(QWidget* window) {
    QStringList out;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (l->pixmap().isNull()) out << l->text();
    }
    return out;
}

// Gathers the text of every QPushButton under the window, in the same findChildren order that
// windows_data's button lists follow.
QStringList button_texts(QWidget* window) {
    QStringList out;
    for (QPushButton* b : window->findChildren<QPushButton*>()) out << b->text();
    return out;
}

// Returns the first button whose text equals the given text exactly, or nullptr when none does;
// windows() checks for that null before reading the button's property.
QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

// Returns the first label whose text begins with the given prefix, or nullptr; a prefix match lets
// linkLabels find link labels whose text carries the link address after the caption.
QLabel* label(QWidget* window, const QString& starts) {
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (l->text().startsWith(starts)) return l;
    }
    return nullptr;
}

// Builds a record for one fixed file name whose item count and tag list are set independently, so
// a test can make the count disagree with the number of tags held; a count of 0 also clears
// metalist_has_count, while 2 sets it and stores 2 in both count fields.
qz::OpenFileRecord record_with(std::vector<qz::TagPair> tags, unsigned count) {
    qz::OpenFileRecord r;
    r.filename0 = "/music/song.4.qolm";
    r.metaitems = count;
    r.metalist_has_count = count > 0;
    r.metalist_count = count;
    r.metalist = std::move(tags);
    return r;
}

}  // namespace

// Receives the addresses that the program hands to the web browser.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Every URL routed here accumulates until a test clears it, which links and linkLabels do
    // before each check.
    QList<QUrl> urls;
  public slots:
    // Invoked by name, since setUrlHandler is given the method name "open", so renaming this slot
    // breaks the routing.
    void open(const QUrl& url) { urls << url; }
};

// Data-driven QtTest cases: each slot ending in _data fills rows that its partner slot reads with
// QFETCH, and one UrlCatcher is shared by all of them.
class InfoWindowsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void windows_data();
    void windows();
    void backgrounds_data();
    void backgrounds();
    void newWindowEveryPress();
    void closeButtons();
    void keyBindingsBox();
    void headerFromSupport();
    void links_data();
    void links();
    void linkLabels();
    void speakersPicture();
    void metaViewer_data();
    void metaViewer();
    void metaViewerColours_data();
    void metaViewerColours();
    void tagIdText_data();
    void tagIdText();

  private:
    // Registered for all six schemes in initTestCase and released in cleanupTestCase, so it must
    // outlive every test slot.
    UrlCatcher catcher_;
};

// Routes both the accepted and the refused schemes to the catcher, so no real browser opens and a
// refused link that still reached QDesktopServices would show up as a caught URL.
void InfoWindowsTest::initTestCase() {
    for (const char* scheme : {"http", "https", "file", "mailto", "ftp", "javascript"}) {
        QDesktopServices::setUrlHandler(scheme, &catcher_, "open");
    }
}

// Unregisters the same six schemes that initTestCase registered; the two lists must stay in step.
void InfoWindowsTest::cleanupTestCase() {
    for (const char* scheme : {"http", "https", "file", "mailto", "ftp", "javascript"}) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

// Each opener is stored as void* so it fits a QTest column, then cast back to Opener in windows();
// the labels and buttons columns list texts in findChildren order.
void InfoWindowsTest::windows_data() {
    // The opener column holds one of the window functions, each taking the app context and a
    // parent widget and returning the new window.
    QTest::addColumn<void*>("opener");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("How To Use")
        << reinterpret_cast<void*>(&qz::howtouse) << "How To Use" << QPoint(380, 50)
        << QStringList{"How To Use",
                       "Speakers Pics",
                       "For Windows, Mac, and Linux:",
                       "1. Connect 4 speakers (2 pairs) to your sound card or audio interface. The "
                       "picture "
                       "above has two different branded pairs of speakers. While its recommended "
                       "to use "
                       "the same make and model, or at least same size speaker for both pairs, "
                       "it's not a "
                       "requirement. This picture shows how they should be set up. 1 pair on the "
                       "outside "
                       "connected to output channels 1 and 2, and 1 pair on the inside connected "
                       "to output "
                       "channels 3 and 4.\n",
                       "2. If you have an internal soundcard, open your audio drivers and set it "
                       "to 4.0 or "
                       "quadraphonic mode (if available). Note, you never have to change that "
                       "setting "
                       "again because normal stereo programs and web browsers will still play "
                       "audio "
                       "through your 1-2 speakers. If you have an external audio interface, make "
                       "sure it's "
                       "set to as your default sound card.\n",
                       "3. Run qolm Zarno. If you see less than 4 (if you're trying to listen to 4 "
                       "channel "
                       "audio) outputs listed in the bottom right corner of the .qolm Player tab, "
                       "go over "
                       "to the Settings tab and click 'Change audio device' and try to select one "
                       "with "
                       "more outputs. Make sure to click 'Save settings'. You can use the Test 4.0 "
                       "button "
                       "on the Settings tab to make sure everything is set up properly.\n",
                       "4. Go to the Player tab, click Open .qolm file, click Play .qolm file.\n",
                       "Note: If you have audio problems try a) enabling pre-buffer mode, or "
                       "changing the "
                       "blocksize. It will take longer to load the song however. b) On Linux, try "
                       "the "
                       "PulseAudio back end (Settings tab, then 'Save settings'). Read the "
                       "instructional "
                       "PDF for more info.",
                       "Linux users: the default back end seems to use ALSA, while the PulseAudio "
                       "back end "
                       "chosen in the Settings tab seems to use PulseAudio.\n"}
        << QStringList{"Show key bindings", "Close window"};
    // The link lines are built from link_target at run time, so the expected texts follow the
    // build's links; the five trailing empty strings are text labels with no text.
    QTest::newRow("Support me! / About")
        << reinterpret_cast<void*>(&qz::supporttime) << "Support me! / About" << QPoint(480, 200)
        << QStringList{"How to Support!",
                       "Support my music, or my software via these links:",
                       "4.0 (.qolm) music:  " + QString::fromStdString(qz::link_target(3)),
                       "Stereo music:  " + QString::fromStdString(qz::link_target(1)),
                       "Open source software:  " + QString::fromStdString(qz::link_target(2)),
                       "",
                       "qolm zarno\n",
                       "About qolm zarno:",
                       QString::fromStdString(qz::about_text()),
                       "",
                       "",
                       "",
                       "",
                       ""}
        << QStringList{"View Header structure info", "Close window"};
    // The window title here differs from the row name, and this window offers only a close button.
    QTest::newRow("Header structure")
        << reinterpret_cast<void*>(&qz::headertime) << "qolm Zarno" << QPoint(350, 200)
        << QStringList{".qolm File Header Structure\n",
                       "Header info written as: bytestrings, unsigned integers in big endian, or "
                       "UTF-8 "
                       "encoded\ninto a bytestring (for metadata info sections).\nMinimum header "
                       "length "
                       "is 50 bytes with no metadata (track info). With metadata the header length "
                       "is "
                       "variable.\n",
                       "4 bytes: bytestring b'qolm'\n4 bytes: bytestring b'pcmb' (represents PCM "
                       "big "
                       "endian)",
                       "4 bytes: header length (integer, big endian, unsigned)\n 3 bytes: number "
                       "of "
                       "channels (integer, big endian, unsigned)\n2 bytes: bit depth (integer, big "
                       "endian, unsigned)\n4 bytes: sample rate (integer, big endian, unsigned)",
                       "10 bytes: full size of audio frames/data portion of the file in bytes (no "
                       "header) "
                       "(integer, big endian, unsigned)\n10 bytes: blank 0's because. Or maybe for "
                       "future "
                       "proofing (integer, big endian, unsigned)",
                       "4 bytes: bytestring b'tags' (beginning of potential metadata items)\n1 "
                       "byte: "
                       "number of metadata items (integer, big endian, unsigned)",
                       "IF THERE IS NO METADATA (TRACK INFO):",
                       "4 bytes: bytestring b'leaf' (audio frames come next)",
                       "IF THERE IS METADATA (TRACK INFO):",
                       "4 bytes: bytestring representing metadata section (example: b'trck', "
                       "b'albm', "
                       "etc)\n1 byte: length of this particular metadata section (integer, big "
                       "endian, "
                       "unsigned)\nx bytes: the data forn this metadata section (x = the integer "
                       "from the "
                       "1 byte prior,\ntext is encoded from UTF-8 into bytestring)",
                       "When there's no more metadata sections: 4 bytes: bytestring b'leaf' (audio "
                       "frames "
                       "come next)\n\n",
                       "Audio frames are written as integers, big endian, signed. Frames follow "
                       "this "
                       "format for a 4 channel file:\n1st sample channel 1, 1st sample channel2, "
                       "1st "
                       "sample channel 3, 1st sample channel 4,\n2nd sample channel 1, 2nd sample "
                       "channel "
                       "2, 2nd sample channel 3, 2nd sample channel 4, and so on\n",
                       ""}
        << QStringList{"Close window"};
}

// Runs one row: calls the opener with the fixture's context and root as parent, then checks that
// the result is a top-level window with the expected title, position, label texts and button
// texts.
void InfoWindowsTest::windows() {
    QFETCH(void*, opener);
    QFETCH(QString, title);
    QFETCH(QPoint, place);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, buttons);
    MainWindowFixture f(false);
    QWidget* w = reinterpret_cast<Opener>(opener)(*f.ctx, f.window.root);
    QVERIFY(w);
    QVERIFY(w->isWindow());
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(w->pos(), place);
    QCOMPARE(label_texts(w), labels);
    QCOMPARE(button_texts(w), buttons);
    // Every label, the picture label included, must use plain text format, so no text in these
    // windows is read as rich text.
    for (QLabel* l : w->findChildren<QLabel*>()) QCOMPARE(l->textFormat(), Qt::PlainText);
    QVERIFY(button(w, "Close window"));
    // The "class" dynamic property is the kind of value a Qt style sheet can match with a
    // [class="outlined"] selector.
    QCOMPARE(button(w, "Close window")->property("class").toString(), QString("outlined"));
    // Deleted here, before the fixture and its root go out of scope.
    delete w;
}

// Six rows, three windows in each look, named for example "How To Use dark" through addRow's
// format string.
void InfoWindowsTest::backgrounds_data() {
    QTest::addColumn<void*>("opener");
    QTest::addColumn<bool>("dark");
    for (bool dark : {true, false}) {
        const char* look = dark ? " dark" : " light";
        QTest::addRow("How To Use%s", look) << reinterpret_cast<void*>(&qz::howtouse) << dark;
        QTest::addRow("Support%s", look) << reinterpret_cast<void*>(&qz::supporttime) << dark;
        QTest::addRow("Header%s", look) << reinterpret_cast<void*>(&qz::headertime) << dark;
    }
}

// The fixture starts in the dark look, so one ombrel call before opening gives the light one; the
// checked colour is black for dark and white for light.
void InfoWindowsTest::backgrounds() {
    QFETCH(void*, opener);
    QFETCH(bool, dark);
    MainWindowFixture f(false);
    if (!dark) qz::ombrel(*f.ctx, f.window);
    QWidget* w = reinterpret_cast<Opener>(opener)(*f.ctx, f.window.root);
    // Waits until the window is shown and exposed, so the sampled pixels come from a painted
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QColor bg = dark ? Qt::black : Qt::white;
    QCOMPARE(w->palette().color(QPalette::Window), bg);
    // What shows at the window's edge, and the labels' colours of the look.
    QCOMPARE(pixel_of(w, 1, w->height() / 2), bg);
    // The first label in findChildren order must show the window colour at its top-left corner.
    QLabel* first = w->findChildren<QLabel*>().front();
    QCOMPARE(pixel_of(first, 0, 0), bg);
    // A later switch leaves the window's own background as it was.
    qz::ombrel(*f.ctx, f.window);
    QCOMPARE(w->palette().color(QPalette::Window), bg);
    delete w;
}

// Two presses on the How To Use button must leave two windows with the same object name under
// root, so each press builds a new window rather than raising an earlier one.
void InfoWindowsTest::newWindowEveryPress() {
    MainWindowFixture f(false);
    auto* how = f.find<QPushButton>("buttonhowtouse");
    auto* about = f.find<QPushButton>("buttonabout");
    QTest::mouseClick(how, Qt::LeftButton);
    QTest::mouseClick(how, Qt::LeftButton);
    QTest::mouseClick(about, Qt::LeftButton);
    QCOMPARE(f.window.root->findChildren<QWidget*>("howtousewindow").size(), 2);
    QCOMPARE(f.window.root->findChildren<QWidget*>("supportwindow").size(), 1);
}

// The QPointer turns null only once the widget is destroyed; QTRY_VERIFY keeps processing events
// until its timeout, so a deletion deferred to the event loop still passes.
void InfoWindowsTest::closeButtons() {
    MainWindowFixture f(false);
    QPointer<QWidget> w = qz::supporttime(*f.ctx, f.window.root);
    QTest::mouseClick(button(w, "Close window"), Qt::LeftButton);
    QTRY_VERIFY(w.isNull());  // destroyed, not hidden
}

// The key-bindings text is read from the last event the fixture's recorder saw, with kind
// "message" and title "Key bindings"; each line pairs a key with its action, in a fixed order.
void InfoWindowsTest::keyBindingsBox() {
    MainWindowFixture f(false);
    QWidget* w = qz::howtouse(*f.ctx, f.window.root);
    QTest::mouseClick(button(w, "Show key bindings"), Qt::LeftButton);
    const auto events = f.recorder.events();
    QVERIFY(!events.empty());
    QCOMPARE(QString::fromStdString(events.back().kind), QString("message"));
    QCOMPARE(QString::fromStdString(events.back().target), QString("Key bindings"));
    QCOMPARE(QString::fromStdString(events.back().value),
             QString("Key bindings:\n\nControl-o:  Open .qolm file\nControl-p:  Play .qolm "
                     "file\nControl-s:  Stop playback\nSpacebar:  Press/click selected item or "
                     "button\nTAB:  Change selected item\nCtrl+TAB: Change notebook tab"
                     // The transport's keys follow, after the original six.
                     "\nCtrl+Space: Play or pause\nCtrl+Left/Right: Seek 5 seconds "
                     "back/forward"
                     // Then the queue's.
                     "\nCtrl+Down/Up: Next/previous track in the queue"));
    delete w;
}

// The header window opened from the Support window outlives it.
void InfoWindowsTest::headerFromSupport() {
    // The header window is found by object name from root, and it must stay alive and visible
    // after the support window is destroyed, so it cannot be owned by that window.
    MainWindowFixture f(false);
    QPointer<QWidget> support = qz::supporttime(*f.ctx, f.window.root);
    QTest::mouseClick(button(support, "View Header structure info"), Qt::LeftButton);
    QPointer<QWidget> header = f.window.root->findChild<QWidget*>("headerwindow");
    QVERIFY(header);
    // close() must end in the window's destruction, which QTRY_VERIFY waits for.
    support->close();
    QTRY_VERIFY(support.isNull());
    QVERIFY(!header.isNull());
    QVERIFY(header->isVisible());
}

void InfoWindowsTest::links_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.org/music" << true;
    QTest::newRow("http") << "http://example.org/" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://example.org/x" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("mailto") << "mailto:someone@example.org" << false;
    QTest::newRow("ftp") << "ftp://example.org/" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("relative") << "example.org/page" << false;
    QTest::newRow("empty") << "" << false;
}

// The return value and the catcher must agree: true means exactly one URL reached
// QDesktopServices, and false means none did.
void InfoWindowsTest::links() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    catcher_.urls.clear();
    QCOMPARE(qz::open_web_link(url.toStdString()), opened);
    QCOMPARE(catcher_.urls.size(), opened ? 1 : 0);
}

// Each link label opens its own link; the build's links are web addresses.
void InfoWindowsTest::linkLabels() {
    // The link numbers 3, 1 and 2 follow the order of the link lines in the Support window; each
    // label must show a pointing-hand cursor and, when clicked, pass exactly one URL equal to its
    // link_target.
    MainWindowFixture f(false);
    QWidget* w = qz::supporttime(*f.ctx, f.window.root);
    const struct {
        const char* caption;
        int link;
    } rows[] = {{"4.0 (.qolm) music:", 3}, {"Stereo music:", 1}, {"Open source software:", 2}};
    for (const auto& r : rows) {
        catcher_.urls.clear();
        QLabel* l = label(w, r.caption);
        QVERIFY(l);
        QCOMPARE(l->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(l, Qt::LeftButton);
        QCOMPARE(catcher_.urls.size(), 1);
        QCOMPARE(catcher_.urls.front().toString().toStdString(), qz::link_target(r.link));
    }
    catcher_.urls.clear();
    // Numbers 1 to 3 have links; 4 must open nothing.
    qz::musictime(4);  // no such link
    QVERIFY(catcher_.urls.isEmpty());
    delete w;
}

// Capture starts before the fixture is built, so the count of exactly one "speakers image" line
// covers both the set-up and the window's opening; the picture label must hold a pixmap and the
// window must have an icon.
void InfoWindowsTest::speakersPicture() {
    qz::ConsoleCapture capture(false);
    MainWindowFixture f(true);
    QWidget* w = qz::howtouse(*f.ctx, f.window.root);
    auto* speakers = w->findChild<QLabel*>("speakerslabel");
    QVERIFY(!speakers->pixmap().isNull());
    const auto lines = capture.lines();
    QVERIFY(std::count(lines.begin(), lines.end(), "speakers image") == 1);
    QVERIFY(!w->windowIcon().isNull());
    delete w;
}

// Each row gives the console line and error box text expected on failure, or, when both are empty,
// the viewer's text; the last two rows show that only tags actually held are listed, one in each
// case: count 3 with one tag gives one entry, and count 1 with two tags gives one.
void InfoWindowsTest::metaViewer_data() {
    QTest::addColumn<bool>("file_open");
    QTest::addColumn<unsigned>("count");
    QTest::addColumn<int>("tags_read");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("no file") << false << 0u << 0 << "no file open. no metadata to display"
                             << "No .qolm file opened. No metadata to display." << QString();
    QTest::newRow("no tags") << true << 0u << 0 << "no metadata items found."
                             << "No metadata items found in this file." << QString();
    QTest::newRow("two tags") << true << 2u << 2 << ""
                              << ""
                              << "b'trck'\n\tSong\nb'arti'\n\tBand\n";
    QTest::newRow("count 3, one tag read") << true << 3u << 1 << ""
                                           << ""
                                           << "b'trck'\n\tSong\n";
    QTest::newRow("count 1, two tags held") << true << 1u << 2 << ""
                                            << ""
                                            << "b'trck'\n\tSong\n";
}

// The two-tag list is cut to tags_read entries (0 empties it, 1 keeps "trck"), and file_open false
// passes an empty name, which the "no file" row expects to end in the no-file error.
void InfoWindowsTest::metaViewer() {
    QFETCH(bool, file_open);
    QFETCH(unsigned, count);
    QFETCH(int, tags_read);
    QFETCH(QString, line);
    QFETCH(QString, message);
    QFETCH(QString, text);
    MainWindowFixture f(false);
    std::vector<qz::TagPair> tags = {{"trck", "Song"}, {"arti", "Band"}};
    tags.resize(static_cast<std::size_t>(tags_read));
    const qz::OpenFileRecord record = record_with(tags, count);
    // Capture starts after the fixture, so only the viewer's own console lines are counted.
    qz::ConsoleCapture capture(false);
    QWidget* w = qz::showmetainfo(*f.ctx, file_open ? record.filename0 : "", record, f.window.root);
    const auto lines = capture.lines();
    const auto events = f.recorder.events();
    // On failure there must be no window and none named "metawindow", exactly one console line,
    // and exactly one recorded event, titled "Error".
    if (!message.isEmpty()) {
        QVERIFY(!w);
        QVERIFY(f.window.root->findChild<QWidget*>("metawindow") == nullptr);
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(lines.front()), line);
        QCOMPARE(events.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(events.front().target), QString("Error"));
        QCOMPARE(QString::fromStdString(events.front().value), message);
        return;
    }
    // On success nothing is recorded, the window sits at (320, 300), and the console line about
    // the icon is the only one.
    QVERIFY(w);
    QVERIFY(events.empty());
    QCOMPARE(w->pos(), QPoint(320, 300));
    // The icon is missing from the working directory: one line, and on.
    QCOMPARE(lines, std::vector<std::string>{"no root5 icon"});
    // The heading uses 16-point type; the text area below uses 18-point bold.
    QVERIFY(label(w, "All metadata found:"));
    QCOMPARE(label(w, "All metadata found:")->font().pointSize(), 16);
    auto* area = w->findChild<QPlainTextEdit*>("metatext");
    QCOMPARE(area->toPlainText(), text);
    // Read, never edited; a title and a close button of its own.
    QVERIFY(area->isReadOnly());
    QCOMPARE(w->windowTitle(), QString("All metadata found"));
    QVERIFY(button(w, "Close window"));
    QCOMPARE(area->font().pointSize(), 18);
    QVERIFY(area->font().bold());
    delete w;
}

// Dark shows white text on black with a pink insert colour; light shows black text on white with a
// black insert colour.
void InfoWindowsTest::metaViewerColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("bg");
    QTest::addColumn<QColor>("fg");
    QTest::addColumn<QColor>("cursor");
    QTest::newRow("dark") << true << QColor(Qt::black) << QColor(Qt::white) << QColor("#ffc0cb");
    QTest::newRow("light") << false << QColor(Qt::white) << QColor(Qt::black) << QColor(Qt::black);
}

// Uses the same single ombrel call for the light look, then samples the viewport 3 pixels in from
// its top-right corner, where the one short left-aligned tag line does not reach.
void InfoWindowsTest::metaViewerColours() {
    QFETCH(bool, dark);
    QFETCH(QColor, bg);
    QFETCH(QColor, fg);
    QFETCH(QColor, cursor);
    MainWindowFixture f(false);
    if (!dark) qz::ombrel(*f.ctx, f.window);
    const qz::OpenFileRecord record = record_with({{"trck", "Song"}}, 1);
    qz::ConsoleCapture capture(false);
    QWidget* w = qz::showmetainfo(*f.ctx, record.filename0, record, f.window.root);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto* area = w->findChild<QPlainTextEdit*>("metatext");
    QCOMPARE(w->palette().color(QPalette::Window), bg);
    QCOMPARE(pixel_of(area->viewport(), area->viewport()->width() - 3, 3), bg);
    QVERIFY(qz::test::count_pixels(area->viewport(), fg) > 5);
    // QColor::name() gives the lower-case "#rrggbb" form, which the stored property must match.
    QCOMPARE(area->property("insertcolour").toString(), cursor.name());
    // A switch afterwards leaves the viewer as it was.
    qz::ombrel(*f.ctx, f.window);
    QCOMPARE(pixel_of(area->viewport(), area->viewport()->width() - 3, 3), bg);
    delete w;
}

// IDs are shown as Python-style byte literals: printable bytes as they are, a single quote and a
// backslash escaped, tab, newline and return by name, and any other byte below 0x20 or from 0x7f
// up as a lower-case \x escape, so "it's" becomes b'it\'s'.
void InfoWindowsTest::tagIdText_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("trck") << "b'trck'";
    QTest::newRow("quote") << QByteArray("it's") << "b'it\\'s'";
    QTest::newRow("double quote") << QByteArray("a\"bc") << "b'a\"bc'";
    QTest::newRow("backslash") << QByteArray("a\\bc") << "b'a\\\\bc'";
    QTest::newRow("tab newline return") << QByteArray("\t\n\r ") << "b'\\t\\n\\r '";
    // The explicit length of 4 keeps the leading zero byte, which would otherwise end the C string
    // at once.
    QTest::newRow("control and high bytes")
        << QByteArray("\x00\x1f\x7f\xff", 4) << "b'\\x00\\x1f\\x7f\\xff'";
    // A multibyte UTF-8 sequence is shown byte by byte, not as one character.
    QTest::newRow("utf-8 bytes") << QByteArray("\xc3\xa9xy") << "b'\\xc3\\xa9xy'";
}

// QByteArray::toStdString copies by size, so embedded zero bytes reach tag_id_text intact.
void InfoWindowsTest::tagIdText() {
    QFETCH(QByteArray, id);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(qz::tag_id_text(id.toStdString())), shown);
}

// QTEST_MAIN supplies main() for the test object, and the .moc include is needed because Q_OBJECT
// classes are declared in this .cpp file.
QTEST_MAIN(InfoWindowsTest)
#include "info_windows_qtest.moc"
