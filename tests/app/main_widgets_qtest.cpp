// The widgets of the three tabs as start-up leaves them: texts, menus, control
// values, entry filters, and the logo with its fallback.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>

#include "base/console.h"
#include "app/main_widgets_qt.h"
#include "support/main_window_fixture_qt.h"
#include "widgets/wrap_label_qt.h"

using qz::test::MainWindowFixture;

namespace {
// The text a user sees on a widget of any kind.
QString shown_text(QWidget* w) {
    // Each qobject_cast yields null for any other kind, so a widget falls through to the next
    // check. Push buttons and check boxes are both caught as QAbstractButton and give their button
    // text. A combo box gives only its current entry, not its list.
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* entry = qobject_cast<QLineEdit*>(w)) return entry->text();
    if (auto* menu = qobject_cast<QComboBox*>(w)) return menu->currentText();
    // No expected row holds this marker, so a widget of another kind fails the comparison with a
    // visible text rather than passing on an empty one.
    return QStringLiteral("<no text>");
}
// Types `text` key by key, also characters without a key of their own.
void type_text(QWidget* w, const QString& text) {
    for (QChar c : text) {
        // Below 0x80 a character is ASCII, so keyClick with a char maps it to a real key. Anything
        // else, such as the "é" of the accented row, is sent as a key event with Qt::Key_unknown
        // that carries only its text, and that text is what the line edit is given to insert.
        if (c.unicode() < 0x80) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}
}  // namespace

// Each slot builds its own fixture, so no test sees the state another left behind. Each _data slot
// feeds the slot of the same name, row by row.
class MainWidgetsTest : public QObject {
    Q_OBJECT
  private slots:
    void initialTexts_data();
    void initialTexts();
    void labelsArePlainText();
    void tabsAndPlaces();
    void menuChoices_data();
    void menuChoices();
    void controlValues_data();
    void controlValues();
    void checkButtons_data();
    void checkButtons();
    void backendBoxFollowsMode();
    void entryFilters_data();
    void entryFilters();
    void logo_data();
    void logo();
    void metaItemsClickWithoutFile();
    void createdPathBreaksOnlyAfterASlash();
};

// Each row pairs an object name with the exact text expected at start-up, leading blanks, trailing
// blanks and line breaks included.
void MainWidgetsTest::initialTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    const struct {
        const char* name;
        const char* text;
    } rows[] = {
        // Player
        {"buttonplay", "Play .qolm file"},
        {"bufferbox", "Pre-Buffer entire song before playback    "},
        {"buttonstop", "Stop playback"},
        {"playlabel", "   Stopped"},
        {"vollabel", "\nVolume:"},
        {"volumemenu", "100%"},
        {"chanlabel", "Audio device"},
        {"chanlabel2", "max outputs: "},
        // Creator
        {"labelcreate1", "   Input up to 3 wav files   "},
        {"labelarrow", "    ------>\n"},
        {"buttonopenwav1", "Open .wav file 1"},
        {"labelwav11", "\n\n\n\n"},
        {"buttonopenwav2", "Open .wav file 2"},
        {"labelwav22", "\n\n\n\n"},
        {"buttonopenwav3", "Open .wav file 3"},
        {"labelwav32", "\n\n\n\n"},
        {"labelmetatop", "Create .qolm file\n"},
        {"buttonmeta", "Add track info (optional)"},
        {"labelinfoadded", " "},
        {"labelentryname", "\nChoose a file name for your .qolm file,     \nminus the extension"},
        {"entryqolm", ""},
        {"buttoncreate", "Create .qolm file"},
        {"labelcreated1", ".qolm file exported as:\n"},
        {"labelcreated2", ""},
        // Settings, left
        {"buttonhow", "Change audio device"},
        {"labelblocksize", "\nBlocksize (default 256)"},
        {"menublocksize", "256"},
        {"labelframe50", "Output channels\n"},
        {"checkchanmap", "Custom channel mapping\n(for pre-buffer mode or\nPulseAudio mode)"},
        {"labelframe501", "For 2.0 channels:"},
        {"option0", "[1,2]"},
        {"labelframe51", "For 4.0 channels:"},
        {"option1", "[1,2,3,4]"},
        {"labelframe52", "Default: [1, 2, 3, 4]\n"},
        {"labelframe522", "For 6.0 channels:"},
        {"option3", "[1,2,3,4,5,6]"},
        {"labeloption", "Default: [1,2,3,4,5,6]"},
        // Settings, right and bottom
        {"labeloverride", "Manual .wav header length override:"},
        {"labelentrybyte", "Bytes:"},
        {"entryoverride", ""},
        {"buttondir", "Select custom .qolm output directory"},
        {"checkbackend",
         "Enable PulseAudio back end package\n Disable PortAudio back end package\n"
         "[Meant for Linux/Pulseaudio,\nprogram will restart]"},
        {"buttonombrel", "Ombrel mode on/off"},
        {"buttonhowtouse", "How To Use"},
        {"buttonabout", "Support me! / About"},
        {"testtext", "Soundcard and speaker testing:"},
        {"buttontest", "Test 4.0 Channels"},
        {"buttontest2", "Test 4.0 Levels"},
        {"buttonsubmitchannel", "         Save settings         "},
        {"labelsaved", " "},
        {"labeldirbutton", " "},
    };
    // The name serves both as the row's tag and as its "name" column, so a failing row names the
    // widget.
    for (const auto& r : rows) QTest::newRow(r.name) << r.name << r.text;
}

void MainWidgetsTest::initialTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    // With false the fixture is built without the logo picture, as the "picture missing" row of
    // logo() shows, so every text here is compared on that build.
    MainWindowFixture f(false);
    // findChild searches the whole tree by object name. A renamed or missing widget gives null and
    // fails with its name.
    QWidget* w = f.window.root->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(shown_text(w), text);
}

void MainWidgetsTest::labelsArePlainText() {
    MainWindowFixture f(false);
    const auto labels = f.window.root->findChildren<QLabel*>();
    // Without a lower bound, a search that found few or no labels would let the loop pass having
    // checked nothing.
    QVERIFY(labels.size() > 30);
    for (QLabel* label : labels) {
        // A label passes only if it is plain text or shows a picture. The pixmap branch is what
        // lets the logo label through.
        QVERIFY2(label->textFormat() == Qt::PlainText || !label->pixmap().isNull(),
                 qPrintable(label->objectName()));
    }
}

void MainWidgetsTest::tabsAndPlaces() {
    MainWindowFixture f(false);
    // The first tab, the player, is the one shown at start.
    QCOMPARE(f.window.tabs1->currentIndex(), 0);
    // Each widget sits in its column; columns are told apart by their frame.
    const struct {
        const char* name;
        QFrame* column;
    } places[] = {{"buttonplay", f.window.frametab31},     {"playlabel", f.window.frametab32},
                  {"volumemenu", f.window.frametab32},     {"chanlabel3", f.window.frametab32},
                  {"buttonopenwav3", f.window.frametab41}, {"entryqolm", f.window.frametab42},
                  {"menublocksize", f.window.frametab51},  {"checkbackend", f.window.frametab52},
                  {"buttontest2", f.window.frametab52},    {"labelsoundcard", f.window.frametab53}};
    for (const auto& p : places) {
        QWidget* w = f.find<QWidget>(p.name);
        // isAncestorOf holds at any depth of nesting, so a widget inside a sub-frame of its column
        // still passes. A null result from find fails the same check.
        QVERIFY2(w && p.column->isAncestorOf(w), p.name);
    }
    // Wrapped labels break at their widths.
    for (auto [name, wrap] : {std::pair{"chanlabel3", 120},
                              {"labelwav11", 160},
                              {"labelcreated1", 220},
                              {"labelsoundcard", 450}}) {
        auto* label = f.find<QLabel>(name);
        // labelcreated1 wraps at 220, the width at which createdPathBreaksOnlyAfterASlash draws
        // it.
        QVERIFY(label->wordWrap());
        QCOMPARE(label->maximumWidth(), wrap);
    }
    QCOMPARE(f.find<QWidget>("buttonabout")->property("class").toString(), QString("outlined"));
    QCOMPARE(f.find<QWidget>("buttonsubmitchannel")->property("class").toString(),
             QString("accent"));
    // isValid() is false only when the property was never set, so buttonombrel must carry no class
    // at all, not merely an empty one.
    QVERIFY(!f.find<QWidget>("buttonombrel")->property("class").isValid());
    // Rows in the order of their numbers: the Play button above the
    // check box above the Stop button once laid out.
    f.window.root->show();
    // Geometry is only settled once the layout has run on a shown window. The y comparisons below
    // would read unplaced widgets without this wait.
    QVERIFY(QTest::qWaitForWindowExposed(f.window.root));
    QVERIFY(f.find<QWidget>("buttonplay")->y() < f.find<QWidget>("bufferbox")->y());
    QVERIFY(f.find<QWidget>("bufferbox")->y() < f.find<QWidget>("buttonstop")->y());
    // labelaudio2 must lie above the Stop button, not between Play and Stop.
    QVERIFY(f.find<QWidget>("buttonstop")->y() > f.find<QWidget>("labelaudio2")->y());
    // Both columns of a tab take part of the extra width; the separator
    // does not grow.
    const int left = f.window.frametab31->width();
    const int right = f.window.frametab32->width();
    // All three widths are read before the resize, so they serve as the baselines.
    const int sep = f.find<QWidget>("sepplay")->width();
    // Adds 400 pixels of width and keeps the height.
    f.window.root->resize(f.window.root->width() + 400, f.window.root->height());
    // The short wait lets the resize and relayout events be processed before the widths are read
    // again.
    QTest::qWait(20);
    QVERIFY(f.window.frametab31->width() > left);
    QVERIFY(f.window.frametab32->width() > right);
    // The separator keeps exactly its former width while both frames grow.
    QCOMPARE(f.find<QWidget>("sepplay")->width(), sep);
}

// Each row lists a combo box's entries in the order they are offered.
void MainWidgetsTest::menuChoices_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("choices");
    QTest::newRow("volumemenu") << "volumemenu"
                                << QStringList{"100%", "80%", "60%", "40%", "20%", "0%"};
    QTest::newRow("menublocksize")
        << "menublocksize" << QStringList{"64", "128", "256", "512", "1024"};
    QTest::newRow("option0") << "option0" << QStringList{"[1,2]", "[3,4]", "[5,6]", "[7,8]"};
    QTest::newRow("option1") << "option1"
                             << QStringList{"[1,2,3,4]", "[1,2,5,6]", "[1,2,7,8]", "[3,4,5,6]"};
    QTest::newRow("option3") << "option3"
                             << QStringList{"[1,2,3,4,5,6]", "[1,2,3,4,7,8]", "[1,2,5,6,7,8]",
                                            "[3,4,5,6,7,8]"};
}

void MainWidgetsTest::menuChoices() {
    QFETCH(QString, name);
    QFETCH(QStringList, choices);
    MainWindowFixture f(false);
    auto* menu = f.window.root->findChild<QComboBox*>(name);
    QVERIFY(menu);
    QStringList offered;
    // Collected by index, so order and any duplicate entry both count in the comparison.
    for (int i = 0; i < menu->count(); ++i) offered << menu->itemText(i);
    QCOMPARE(offered, choices);
}

// Choosing an entry writes the control value; the value starts as the menu shows.
void MainWidgetsTest::controlValues_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("choice");
    QTest::newRow("volumemenu") << "volumemenu"
                                << "100%"
                                << "40%";
    QTest::newRow("menublocksize") << "menublocksize"
                                   << "256"
                                   << "1024";
    QTest::newRow("option0") << "option0"
                             << "[1,2]"
                             << "[7,8]";
    QTest::newRow("option1") << "option1"
                             << "[1,2,3,4]"
                             << "[3,4,5,6]";
    QTest::newRow("option3") << "option3"
                             << "[1,2,3,4,5,6]"
                             << "[1,2,5,6,7,8]";
}

void MainWidgetsTest::controlValues() {
    QFETCH(QString, name);
    QFETCH(QString, initial);
    QFETCH(QString, choice);
    MainWindowFixture f(false);
    qz::ControlValues& cv = f.ctx->controls;
    // Maps each menu's name to the ControlValues field it writes. The last branch serves option3.
    // blockvariable is atomic and is read with load(), then turned into a number string so that
    // "256" compares with the menu's text.
    auto value = [&]() -> QString {
        if (name == "volumemenu") return QString::fromStdString(cv.varvolume);
        if (name == "menublocksize") return QString::number(cv.blockvariable.load());
        if (name == "option0") return QString::fromStdString(cv.variablechannel1);
        if (name == "option1") return QString::fromStdString(cv.variablechannel);
        return QString::fromStdString(cv.variablechannel3);
    };
    // The field must already hold the menu's first shown entry before any choice is made.
    QCOMPARE(value(), initial);
    auto* menu = f.window.root->findChild<QComboBox*>(name);
    // findText gives the choice's index. The field is read back at once, with no event processing
    // in between, so the write must happen synchronously when the index changes.
    menu->setCurrentIndex(menu->findText(choice));
    QCOMPARE(value(), choice);
    // The menu itself still shows the chosen entry after the field has been written.
    QCOMPARE(menu->currentText(), choice);
}

void MainWidgetsTest::checkButtons_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("bufferbox") << "bufferbox";
    QTest::newRow("checkchanmap") << "checkchanmap";
    QTest::newRow("checkbackend") << "checkbackend";
}

void MainWidgetsTest::checkButtons() {
    QFETCH(QString, name);
    MainWindowFixture f(false);
    qz::ControlValues& cv = f.ctx->controls;
    // Binds a reference to the atomic flag behind each box. Any name other than the first two
    // reaches backendvar.
    std::atomic<int>& value = name == "bufferbox"      ? cv.buffervar
                              : name == "checkchanmap" ? cv.chanmapper
                                                       : cv.backendvar;
    auto* box = f.window.root->findChild<QCheckBox*>(name);
    // Each box starts unchecked with its flag at 0 and shows the pointing-hand cursor.
    QCOMPARE(box->isChecked(), false);
    QCOMPARE(value.load(), 0);
    QCOMPARE(box->cursor().shape(), Qt::PointingHandCursor);
    // The flag is read straight after setChecked, so it follows each toggle synchronously: 1 when
    // checked, then back to 0.
    box->setChecked(true);
    QCOMPARE(value.load(), 1);
    box->setChecked(false);
    QCOMPARE(value.load(), 0);
}

void MainWidgetsTest::backendBoxFollowsMode() {
    // Built in PulseAudio mode, the back-end box starts selected.
    qz::test::RecordingUiBridge recorder;
    qz::AppContext ctx(recorder);
    ctx.mode = qz::BackendMode::PulseAudio;
    qz::QtUiBridge bridge;
    qz::MainWindow w = qz::create_main_window();
    // The bridge gets its root before the widgets are built on it.
    bridge.set_root(w.root);
    qz::build_main_widgets(ctx, w, bridge);
    QVERIFY(w.root->findChild<QCheckBox*>("checkbackend")->isChecked());
    // In PulseAudio mode the box is checked and its flag is 1 without any click.
    QCOMPARE(ctx.controls.backendvar.load(), 1);
    // The test owns the root here, and deleting it also frees every widget built under it.
    delete w.root;
}

// Typed texts go through the filter key by key; a paste is judged whole.
void MainWidgetsTest::entryFilters_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("result");
    // Columns: the entry's object name, the text inserted first, the text to enter, whether it
    // arrives as one paste or key by key, and the text expected afterwards.
    QTest::newRow("name typed") << "entryqolm"
                                << ""
                                << "My Song (take #2)!" << false << "My Song (take #2)!";
    // Typed key by key, each character is judged alone: the dot of "a.b" is refused and both
    // letters stay, giving "ab".
    QTest::newRow("name dot refused") << "entryqolm"
                                      << ""
                                      << "a.b" << false << "ab";
    QTest::newRow("name accented refused")
        << "entryqolm"
        << "" << QString::fromUtf8("caf\u00e9") << false << "caf";
    QTest::newRow("name quote and backslash refused") << "entryqolm"
                                                      << ""
                                                      << "x\"y\\z" << false << "xyz";
    // A paste holding any refused character is dropped whole: "new.name" onto "keep" leaves
    // "keep".
    QTest::newRow("name paste with a dot refused whole") << "entryqolm"
                                                         << "keep"
                                                         << "new.name" << true << "keep";
    QTest::newRow("name paste accepted") << "entryqolm"
                                         << "ab"
                                         << "cd" << true << "abcd";
    // Leading zeros are kept: "0044" stays as typed.
    QTest::newRow("override digits") << "entryoverride"
                                     << ""
                                     << "0044" << false << "0044";
    // Of "1 a2-" only the digits 1 and 2 get through, giving "12".
    QTest::newRow("override letters and blank refused") << "entryoverride"
                                                        << ""
                                                        << "1 a2-" << false << "12";
    QTest::newRow("override paste refused whole") << "entryoverride"
                                                  << "12"
                                                  << "3x" << true << "12";
}

void MainWidgetsTest::entryFilters() {
    QFETCH(QString, entry);
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(bool, paste);
    QFETCH(QString, result);
    MainWindowFixture f(false);
    auto* line = f.window.root->findChild<QLineEdit*>(entry);
    QVERIFY(line);
    // insert() is judged like a paste. The start text must be accepted, which the next line
    // checks.
    line->insert(start);
    QCOMPARE(line->text(), start);
    // A paste row goes in as one insert. A typed row goes through type_text, one key event per
    // character.
    if (paste) {
        line->insert(typed);
    } else {
        type_text(line, typed);
    }
    QCOMPARE(line->text(), result);
    // The entry can always be emptied.
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QCOMPARE(line->text(), QString());
}

void MainWidgetsTest::logo_data() {
    QTest::addColumn<bool>("present");
    QTest::newRow("picture present") << true;
    QTest::newRow("picture missing") << false;
}

void MainWidgetsTest::logo() {
    QFETCH(bool, present);
    // The capture is set up before the fixture, so the lines printed while the window is built are
    // collected.
    qz::ConsoleCapture capture(false);
    // present decides whether the fixture's window gets the picture, the same flag that every
    // other test passes as false.
    MainWindowFixture f(present);
    auto* logo = f.find<QLabel>("planetimagelabel");
    QVERIFY(logo);
    const auto lines = capture.lines();
    if (present) {
        QVERIFY(!logo->pixmap().isNull());
        QCOMPARE(logo->pixmap().width(), 220);
        // The loaded picture is reported on exactly one console line.
        QVERIFY(std::count(lines.begin(), lines.end(), "qolm image main") == 1);
    } else {
        QVERIFY(logo->pixmap().isNull());
        // Without the picture the label falls back to this text in Arial at 12 points.
        QCOMPARE(logo->text(), QString("      qolm zarno  \n\n\n"));
        QCOMPARE(logo->font().family(), QString("Arial"));
        QCOMPARE(logo->font().pointSize(), 12);
        // The fallback prints "no image main", and the line after it holds the error's
        // description, which must not be empty.
        const auto at = std::find(lines.begin(), lines.end(), "no image main");
        QVERIFY(at != lines.end());
        QVERIFY(at + 1 != lines.end() && !(at + 1)->empty());  // the error's description
    }
}

// Without an open file, a click on "Metadata items:" gives the refusal box.
void MainWidgetsTest::metaItemsClickWithoutFile() {
    // Built without a file opened, so the metadata action has nothing to show.
    MainWindowFixture f(false);
    auto* items = f.find<QLabel>("labelmetaitems");
    QVERIFY(items);
    // The click goes to the label itself. The refusal arrives as the newest event the fixture's
    // recorder holds.
    QTest::mouseClick(items, Qt::LeftButton);
    const auto events = f.recorder.events();
    QVERIFY(!events.empty());
    // A "message" event whose target is "Error" and whose value is the refusal's full text.
    QCOMPARE(QString::fromStdString(events.back().kind), QString("message"));
    QCOMPARE(QString::fromStdString(events.back().target), QString("Error"));
    QCOMPARE(QString::fromStdString(events.back().value),
             QString("No .qolm file opened. No metadata to display."));
}

// The written file's path wraps only after a '/': a file name whose first
// part ("indir.") would still fit on the line moves whole to the next one. The
// label is drawn as the same label showing the path already broken there.
void MainWidgetsTest::createdPathBreaksOnlyAfterASlash() {
    MainWindowFixture f(false);
    auto* label = f.find<QLabel>("labelcreated1");
    QVERIFY(label);
    const QFontMetrics fm = label->fontMetrics();
    // The room text has on one line is 220 minus the label's left and right content margins.
    const int inner = 220 - label->contentsMargins().left() - label->contentsMargins().right();
    // A folder that leaves room for "indir." but not for "indir.4.qolm".
    QString folder = "/";
    while (fm.horizontalAdvance(folder + "/indir.4.qolm") <= inner) folder += 'x';
    // The loop stops at the first folder for which the whole file name no longer fits. One more x
    // was just enough to overflow, so "/indir." alone must still fit after it.
    QVERIFY(fm.horizontalAdvance(folder + "/indir.") <= inner);
    // U+200B, the zero-width space, is a break opportunity that draws nothing.
    const QString zwsp(QChar(0x200b));
    const QString heading = ".qolm file exported as:\n\n";
    // The path goes in on one line, with zero-width spaces after the leading slash and after the
    // last slash as its only break points.
    label->setText(heading + folder.left(1) + zwsp + folder.mid(1) + "/" + zwsp + "indir.4.qolm");
    // Beside it, styled as it is (the looks style it by its name).
    auto* expected = new qz::WrapLabel(heading + folder.left(1) + zwsp + folder.mid(1) + "/" +
                                           zwsp + "\nindir.4.qolm",
                                       220, label->parentWidget(), false);
    // The same object name, font and alignment give the reference the same styling as the label.
    expected->setObjectName(label->objectName());
    expected->setFont(label->font());
    expected->setAlignment(label->alignment());
    // The label's height at 220 must equal the reference's, so both take the same number of lines.
    const QSize size(220, label->heightForWidth(220));
    QCOMPARE(expected->heightForWidth(220), size.height());
    // Renders a widget into an image of the shared size over a magenta fill. Any pixel that
    // differs, including unpainted ones, makes the images unequal, so they match only if the path
    // broke in the same place.
    const auto drawn = [&size](QWidget* w) {
        w->resize(size);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        w->render(&image);
        return image;
    };
    QCOMPARE(drawn(label), drawn(expected));
}

QTEST_MAIN(MainWidgetsTest)
#include "main_widgets_qtest.moc"
