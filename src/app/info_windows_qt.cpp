/*
 * Builds the program's secondary windows and the texts and web targets they show: how-to-use,
 * support/about, the file-header description and the metadata viewer. Each window comes from
 * new_window as a child top-level window that deletes itself on close and is coloured by
 * ctx.ombrelvar. Its rows are labels placed by row number in a single grid column, so gaps in the
 * numbering only set their order. The window functions show the window and return it; the metadata
 * viewer instead returns null after a message when there is nothing to show.
 */
#include "app/info_windows_qt.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>

#include "app/looks_qt.h"
#include "app/main_widgets_qt.h"
#include "base/console.h"
#include "base/resources.h"
#include "widgets/action_label_qt.h"
#include "widgets/secondary_window_qt.h"

#ifndef QOLM_AUTHOR_NAME
// Each of these texts can be set when building; the value here is used only when the build gives
// none.
#define QOLM_AUTHOR_NAME "the qolm zarno developers"
#endif
#ifndef QOLM_LINK_STEREO_MUSIC
#define QOLM_LINK_STEREO_MUSIC "https://example.org/qolm-zarno/music/stereo"
#endif
#ifndef QOLM_LINK_SOFTWARE
#define QOLM_LINK_SOFTWARE "https://example.org/qolm-zarno"
#endif
#ifndef QOLM_LINK_QOLM_MUSIC
#define QOLM_LINK_QOLM_MUSIC "https://example.org/qolm-zarno/music/qolm"
#endif

namespace qz {
namespace {

// Style sheet fragment shared by the body labels and the support links.
const char* const kBlueText = "color: #277fbc;";

// A new top-level window of the main window, destroyed when closed.
QWidget* new_window(QWidget* main_window, const char* name, const QString& title, int left, int top,
                    int ombrelvar) {
    // Qt::Window together with a parent makes a separate top-level window that is still owned by
    // the main window and destroyed with it.
    auto* window = new QWidget(main_window, Qt::Window);
    window->setObjectName(name);
    // The window is freed when closed, so every call builds a new one, and a returned pointer must
    // not be used after the window closes.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    colour_secondary_window(window, ombrelvar);
    close_on_escape(window);
    window->move(left, top);
    return window;
}

// The program icon; false when it cannot be loaded (the window keeps the
// default one).
bool set_program_icon(QWidget* window) {
    // A null pixmap means the file was missing or unreadable; the caller decides whether to log
    // it.
    const QPixmap icon(QString::fromStdString(resource_path("QolmZarnoico2.png")));
    if (icon.isNull()) return false;
    window->setWindowIcon(QIcon(icon));
    return true;
}

QPushButton* close_button(QWidget* parent, QWidget* window) {
    auto* button = new QPushButton("Close window", parent);
    // A dynamic property that a style sheet selector can match to draw this button outlined.
    button->setProperty("class", "outlined");
    // The window is the receiver, so the connection goes away together with it.
    QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
    return button;
}

QFont arial(int points, bool bold = false) {
    QFont f("Arial", points);
    f.setBold(bold);
    return f;
}

QLabel* add_label(QGridLayout* grid, int row, const QString& text, const char* sheet = nullptr,
                  int wrap = 0, Qt::Alignment align = Qt::AlignHCenter) {
    // Every label goes in column 0 at the given row; wrap is handed to make_plain_label and align
    // places the label within its cell.
    QLabel* label = make_plain_label(grid->parentWidget(), "", text, false, wrap);
    if (sheet) label->setStyleSheet(sheet);
    grid->addWidget(label, row, 0, align);
    return label;
}

QLabel* add_bold_label(QGridLayout* grid, int row, const QString& text) {
    // Copies the label's current font and sets it back in bold, so its family and size stay
    // unchanged.
    QLabel* label = add_label(grid, row, text);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// The metadata viewer's text area: a read-only text area that the keyboard
// can move and select in, whose insertion cursor is drawn in a colour of its
// own.
class MetaTextArea : public QPlainTextEdit {
  public:
    MetaTextArea(QWidget* parent, const QColor& cursor_colour)
        : QPlainTextEdit(parent), cursor_colour_(cursor_colour) {
        // Read-only still lets the keyboard move the caret and select text, because of the
        // interaction flags set next.
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setCursorWidth(0);  // the cursor is painted below
        setProperty("insertcolour", cursor_colour_.name());
        // Without a repaint on each caret move, the old 2-pixel bar drawn by paintEvent would stay
        // on screen.
        connect(this, &QPlainTextEdit::cursorPositionChanged, viewport(),
                qOverload<>(&QWidget::update));
    }
    QSize sizeHint() const override {
        // 50 characters wide and 16 lines high.
        const QFontMetrics fm(font());
        // Example: a frame width of 1 and a document margin of 4 give 2 + 8 = 10 pixels; with a
        // '0' 8 pixels wide, the hint is 50 × 8 + 10 = 410 pixels wide.
        const int frame = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
        return {50 * fm.horizontalAdvance(QLatin1Char('0')) + frame, 16 * fm.lineSpacing() + frame};
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPlainTextEdit::paintEvent(event);
        // The hand-drawn caret appears only while the area has focus; the focus handlers repaint
        // so that it shows and vanishes at once.
        if (!hasFocus()) return;
        QPainter painter(viewport());
        const QRect r = cursorRect();
        // A 2-pixel bar along the left edge of the caret rectangle, in the colour given at
        // construction.
        painter.fillRect(QRect(r.left(), r.top(), 2, r.height()), cursor_colour_);
    }
    void focusInEvent(QFocusEvent* e) override {
        QPlainTextEdit::focusInEvent(e);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QPlainTextEdit::focusOutEvent(e);
        viewport()->update();
    }

  private:
    QColor cursor_colour_;
};

// The window's one frame, filling it, and the grid of rows inside it, with
// the given inner margins left and right and above and below.
QGridLayout* framed_grid(QWidget* window, int horizontal, int vertical) {
    // The outer grid has no margins, so the frame fills the whole window; the margins given apply
    // to the inner grid instead.
    auto* outer = new QGridLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(window);
    outer->addWidget(frame, 0, 0);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(horizontal, vertical, horizontal, vertical);
    // With zero spacing, the vertical gaps come only from the empty spacer labels and from label
    // margins.
    grid->setSpacing(0);
    return grid;
}

}  // namespace

// Shown in a message box by the How To Use window's key-bindings button.
std::string key_bindings_text() {
    return "Key bindings:\n\nControl-o:  Open .qolm file\nControl-p:  Play .qolm file\n"
           "Control-s:  Stop playback\nSpacebar:  Press/click selected item or button\n"
           "TAB:  Change selected item\nCtrl+TAB: Change notebook tab\n"
           "Ctrl+Space: Play or pause\nCtrl+Left/Right: Seek 5 seconds back/forward\n"
           "Ctrl+Down/Up: Next/previous track in the queue";
}

std::string about_text() {
    return std::string("qolm zarno version 1.0 was written by ") + QOLM_AUTHOR_NAME +
           ". It is a free player and creator program for .qolm files, which are lossless "
           "uncompressed audio files which can store up to 16,777,215 channels of audio. This "
           "program allows you to play and create them in 2 (stereo), 4 (quadraphonic), and 6 "
           "(hexaphonic) versions.\n";
}

// Renders a tag identifier as a quoted byte string. Quote and backslash are escaped, and tab,
// newline and carriage return get short escapes. Other printable ASCII is kept as it is, and every
// remaining byte becomes \x followed by two lowercase hex digits. Example: the bytes t, r, 0x01
// and ' give b'tr\x01\''.
std::string tag_id_text(const std::string& id) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "b'";
    for (char ch : id) {
        // Going through unsigned char keeps bytes from 0x80 upward from being negative, so c >> 4
        // and c & 0x0f both index kHex within 0 to 15.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    out += '\'';
    return out;
}

// Maps the link numbers used by the support window and by musictime to their targets; any other
// number gives an empty string.
std::string link_target(int link) {
    switch (link) {
        case 1:
            return QOLM_LINK_STEREO_MUSIC;
        case 2:
            return QOLM_LINK_SOFTWARE;
        case 3:
            return QOLM_LINK_QOLM_MUSIC;
        default:
            return "";
    }
}

bool open_web_link(const std::string& url) {
    // StrictMode refuses malformed input instead of repairing it, so a bad target gives an invalid
    // URL and the function returns false.
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || target.host().isEmpty()) return false;
    const QString scheme = target.scheme().toLower();
    // Only http and https targets with a host get through; file: and every other scheme is
    // refused.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    // When no browser can be started there is nothing to report.
    QDesktopServices::openUrl(target);
    return true;
}

// An unknown link number gives an empty target and does nothing; the result of open_web_link is
// not reported.
void musictime(int link) {
    const std::string url = link_target(link);
    if (!url.empty()) open_web_link(url);
}

QWidget* howtouse(AppContext& ctx, QWidget* main_window) {
    // The two numbers after the title are the window's starting position on screen, in pixels.
    QWidget* window =
        new_window(main_window, "howtousewindow", "How To Use", 380, 50, ctx.ombrelvar);
    set_program_icon(window);
    QGridLayout* grid = framed_grid(window, 20, 20);
    QWidget* frame = grid->parentWidget();

    add_label(grid, 16, "How To Use")->setFont(arial(16, true));

    auto* picture = new QLabel(frame);
    picture->setObjectName("speakerslabel");
    picture->setTextFormat(Qt::PlainText);
    picture->setStyleSheet("QLabel { background-color: #000000; border: none; }");
    // A QImageReader is used here so that, when reading fails, errorString can be printed to the
    // console.
    QImageReader reader(QString::fromStdString(resource_path("speakers_small.png")));
    const QImage image = reader.read();
    if (!image.isNull()) {
        picture->setPixmap(QPixmap::fromImage(image));
        console_line("speakers image");
    } else {
        console_line("no image speakers");
        console_line(reader.errorString().toStdString());
        // Without the image, a text label fills the same cell, so the rows below keep their place.
        picture->setText("Speakers Pics");
        picture->setFont(arial(12));
    }
    grid->addWidget(picture, 18, 0, Qt::AlignHCenter);

    add_bold_label(grid, 20, "For Windows, Mac, and Linux:");
    add_label(grid, 22,
              "1. Connect 4 speakers (2 pairs) to your sound card or audio interface. The picture "
              "above has two different branded pairs of speakers. While its recommended to use the "
              "same make and model, or at least same size speaker for both pairs, it's not a "
              "requirement. This picture shows how they should be set up. 1 pair on the outside "
              "connected to output channels 1 and 2, and 1 pair on the inside connected to output "
              "channels 3 and 4.\n",
              kBlueText, 500);
    add_label(grid, 23,
              "2. If you have an internal soundcard, open your audio drivers and set it to 4.0 or "
              "quadraphonic mode (if available). Note, you never have to change that setting again "
              "because normal stereo programs and web browsers will still play audio through your "
              "1-2 speakers. If you have an external audio interface, make sure it's set to as "
              "your default sound card.\n",
              kBlueText, 500);
    add_label(grid, 24,
              "3. Run qolm Zarno. If you see less than 4 (if you're trying to listen to 4 channel "
              "audio) outputs listed in the bottom right corner of the .qolm Player tab, go over "
              "to the Settings tab and click 'Change audio device' and try to select one with more "
              "outputs. Make sure to click 'Save settings'. You can use the Test 4.0 button on the "
              "Settings tab to make sure everything is set up properly.\n",
              kBlueText, 500);
    add_label(grid, 26, "4. Go to the Player tab, click Open .qolm file, click Play .qolm file.\n",
              kBlueText);
    add_label(grid, 28,
              "Note: If you have audio problems try a) enabling pre-buffer mode, or changing the "
              "blocksize. It will take longer to load the song however. b) On Linux, try the "
              "PulseAudio back end (Settings tab, then 'Save settings'). Read the instructional "
              "PDF for more info.",
              kBlueText, 500);
    add_label(grid, 29,
              "Linux users: the default back end seems to use ALSA, while the PulseAudio back end "
              "chosen in the Settings tab seems to use PulseAudio.\n",
              kBlueText, 500);

    auto* buttons = new QWidget(frame);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(12, 0, 12, 0);
    auto* keys = new QPushButton("Show key bindings", buttons);
    // ctx is captured by reference, so the context must outlive this window.
    QObject::connect(keys, &QPushButton::clicked, window,
                     [&ctx] { ctx.ui->show_message("Key bindings", key_bindings_text()); });
    row->addWidget(keys, 0, Qt::AlignLeft);
    row->addStretch(1);
    row->addWidget(close_button(buttons, window), 0, Qt::AlignRight);
    // The high row number only places the button row below every text row.
    grid->addWidget(buttons, 52, 0);

    window->show();
    return window;
}

QWidget* supporttime(AppContext& ctx, QWidget* main_window) {
    QWidget* window =
        new_window(main_window, "supportwindow", "Support me! / About", 480, 200, ctx.ombrelvar);
    set_program_icon(window);
    QGridLayout* grid = framed_grid(window, 12, 0);
    QWidget* frame = grid->parentWidget();

    QLabel* heading =
        add_label(grid, 1, "How to Support!", "margin-top: 12px; margin-bottom: 12px;");
    heading->setFont(arial(16, true));
    add_label(grid, 5, "Support my music, or my software via these links:");
    // Each entry pairs a grid row with a link number for link_target; the grid row, not the
    // position in this list, sets the display order.
    const struct {
        int row, link;
        const char* caption;
    } links[] = {
        {6, 3, "4.0 (.qolm) music:"}, {7, 1, "Stereo music:"}, {9, 2, "Open source software:"}};
    for (const auto& l : links) {
        // A link: a click, the keyboard or a screen reader's Press opens it.
        auto* label = new ActionLabel(frame, ActionLabel::Kind::Link);
        label->setTextFormat(Qt::PlainText);
        // The shown text and the accessible name both join the caption with the target, so a
        // screen reader also reads the address.
        label->setText(QString::fromLatin1(l.caption) + QStringLiteral("  ") +
                       QString::fromStdString(link_target(l.link)));
        label->setStyleSheet(kBlueText);
        grid->addWidget(label, l.row, 0, Qt::AlignHCenter);
        label->setAccessibleName(QString::fromLatin1(l.caption) + QStringLiteral(" ") +
                                 QString::fromStdString(link_target(l.link)));
        label->setAccessibleDescription("Link: opens in the web browser");
        // The link number is copied into the lambda because l exists only within the loop.
        QObject::connect(label, &ActionLabel::activated, label,
                         [link = l.link] { musictime(link); });
    }
    add_label(grid, 10, "");
    add_label(grid, 11, "qolm zarno\n", nullptr, 0, Qt::AlignHCenter | Qt::AlignTop)
        ->setFont(arial(16));
    add_bold_label(grid, 12, "About qolm zarno:");
    add_label(grid, 14, QString::fromStdString(about_text()), nullptr, 480);
    add_label(grid, 15, "", nullptr, 480);
    add_label(grid, 16, "", nullptr, 480);
    add_label(grid, 18, "");
    auto* header = new QPushButton("View Header structure info", frame);
    header->setProperty("class", "outlined");
    // main_window, not this window, becomes the parent of the header window, so the header window
    // stays open after this one closes.
    QObject::connect(header, &QPushButton::clicked, window,
                     [&ctx, main_window] { headertime(ctx, main_window); });
    grid->addWidget(header, 19, 0, Qt::AlignHCenter);
    add_label(grid, 20, "");
    grid->addWidget(close_button(frame, window), 21, 0, Qt::AlignHCenter);
    add_label(grid, 22, "");

    window->show();
    return window;
}

QWidget* headertime(AppContext& ctx, QWidget* main_window) {
    QWidget* window =
        new_window(main_window, "headerwindow", "qolm Zarno", 350, 200, ctx.ombrelvar);
    set_program_icon(window);
    // Unlike the other windows, this grid is set directly on the window, without framed_grid.
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(12, 0, 12, 0);
    grid->setSpacing(0);
    auto* empty = new QFrame(window);
    grid->addWidget(empty, 0, 0);
    add_label(grid, 0, ".qolm File Header Structure\n", "margin-top: 12px; margin-bottom: 12px;");
    add_label(grid, 2,
              "Header info written as: bytestrings, unsigned integers in big endian, or UTF-8 "
              "encoded\ninto a bytestring (for metadata info sections).\nMinimum header length is "
              "50 bytes with no metadata (track info). With metadata the header length is "
              "variable.\n");
    add_label(grid, 4,
              "4 bytes: bytestring b'qolm'\n4 bytes: bytestring b'pcmb' (represents PCM big "
              "endian)");
    add_label(grid, 6,
              "4 bytes: header length (integer, big endian, unsigned)\n 3 bytes: number of "
              "channels (integer, big endian, unsigned)\n2 bytes: bit depth (integer, big endian, "
              "unsigned)\n4 bytes: sample rate (integer, big endian, unsigned)");
    add_label(grid, 8,
              "10 bytes: full size of audio frames/data portion of the file in bytes (no header) "
              "(integer, big endian, unsigned)\n10 bytes: blank 0's because. Or maybe for future "
              "proofing (integer, big endian, unsigned)");
    add_label(grid, 10,
              "4 bytes: bytestring b'tags' (beginning of potential metadata items)\n1 byte: number "
              "of metadata items (integer, big endian, unsigned)");
    add_bold_label(grid, 12, "IF THERE IS NO METADATA (TRACK INFO):");
    add_label(grid, 14, "4 bytes: bytestring b'leaf' (audio frames come next)");
    add_bold_label(grid, 16, "IF THERE IS METADATA (TRACK INFO):");
    add_label(grid, 18,
              "4 bytes: bytestring representing metadata section (example: b'trck', b'albm', "
              "etc)\n1 byte: length of this particular metadata section (integer, big endian, "
              "unsigned)\nx bytes: the data forn this metadata section (x = the integer from the 1 "
              "byte prior,\ntext is encoded from UTF-8 into bytestring)");
    add_label(grid, 20,
              "When there's no more metadata sections: 4 bytes: bytestring b'leaf' (audio frames "
              "come next)\n\n");
    add_label(grid, 22,
              "Audio frames are written as integers, big endian, signed. Frames follow this format "
              "for a 4 channel file:\n1st sample channel 1, 1st sample channel2, 1st sample "
              "channel 3, 1st sample channel 4,\n2nd sample channel 1, 2nd sample channel 2, 2nd "
              "sample channel 3, 2nd sample channel 4, and so on\n");
    // Here the window is both the button's parent and the window it closes.
    grid->addWidget(close_button(window, window), 24, 0, Qt::AlignHCenter);
    add_label(grid, 26, "");

    window->show();
    return window;
}

QWidget* showmetainfo(AppContext& ctx, const std::string& filename, const OpenFileRecord& record,
                      QWidget* main_window) {
    // An empty file name means no file is open. The function then reports it, creates no window
    // and returns null, as it also does for a file without tags.
    if (filename.empty()) {
        console_line("no file open. no metadata to display");
        ctx.ui->show_message("Error", "No .qolm file opened. No metadata to display.");
        return nullptr;
    }
    if (record.metaitems == 0) {
        console_line("no metadata items found.");
        ctx.ui->show_message("Error", "No metadata items found in this file.");
        return nullptr;
    }
    // An ombrelvar of 1 selects the dark colours for the caret and for the text area.
    const bool dark = ctx.ombrelvar == 1;
    QWidget* window =
        new_window(main_window, "metawindow", "All metadata found", 320, 300, ctx.ombrelvar);
    if (!set_program_icon(window)) console_line("no root5 icon");
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    auto* top = new QFrame(window);
    auto* top_grid = new QGridLayout(top);
    top_grid->setContentsMargins(10, 10, 10, 10);
    QLabel* heading = make_plain_label(top, "", "All metadata found:");
    heading->setFont(arial(16));
    top_grid->addWidget(heading, 0, 0);
    grid->addWidget(top, 0, 0);

    auto* text = new MetaTextArea(window, dark ? QColor("#ffc0cb") : QColor("#000000"));
    text->setObjectName("metatext");
    text->setAccessibleName("All metadata found");
    text->setFont(arial(18, true));
    text->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 2px ridge #bebebe; "
                                       "background-color: %1; color: %2; }")
                            .arg(dark ? "#000000" : "#ffffff", dark ? "#ffffff" : "#000000"));
    // The text area's own bar is hidden and replaced by the separate bar set up below, which can
    // take keyboard focus and has an accessible name.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->addWidget(text, 2, 0);

    // The scroll bar stands beside the text area and moves with it.
    auto* bar = new QScrollBar(Qt::Vertical, window);
    bar->setObjectName("metascroll");
    bar->setAccessibleName("Scroll the metadata");
    bar->setFocusPolicy(Qt::StrongFocus);  // the arrow keys move it too
    QScrollBar* inner = text->verticalScrollBar();
    // The outer bar's range and value follow the inner bar, and its own moves are passed back. The
    // loop stops because setValue emits valueChanged only when the value actually changes.
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, &QScrollBar::setRange);
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    grid->addWidget(bar, 2, 1);

    // Only the tags that were read are shown, never more than the count.
    const std::size_t shown = std::min<std::size_t>(record.metaitems, record.metalist.size());
    QString content;
    // Each tag gives two lines: its identifier as produced by tag_id_text, then a tab and its
    // value. Example: metaitems 3 with only 2 tags read shows 2 tags, that is 4 lines.
    for (std::size_t i = 0; i < shown; ++i) {
        const TagPair& tag = record.metalist[i];
        content += QString::fromStdString(tag_id_text(tag.id)) + QLatin1Char('\n');
        content += QLatin1Char('\t') + QString::fromStdString(tag.value) + QLatin1Char('\n');
    }
    text->setPlainText(content);
    grid->addWidget(close_button(window, window), 3, 0, 1, 2, Qt::AlignHCenter);

    window->show();
    return window;
}

}  // namespace qz
