/*
 * Builds the widgets of the Player, Creator and Settings tabs into column frames the main window
 * already holds, placing each one at a numbered row through add_to_column. Check buttons and menus
 * start from the context's control values and write changes back through lambdas that hold
 * references to those values, so the values must outlive the widgets. Most widgets get object
 * names, by which other code finds them and connects them later. build_main_widgets runs the three
 * builders first, then sets item activation for the whole root, then connects the metadata label.
 */
#include "app/main_widgets_qt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include "app/channel_menus_qt.h"
#include "app/info_windows_qt.h"
#include "app/looks_qt.h"
#include "base/console.h"
#include "base/resources.h"
#include "creator/creator_actions.h"
#include "creator/key_filters.h"
#include "widgets/action_label_qt.h"
#include "widgets/entry_filter_qt.h"
#include "widgets/menu_items_qt.h"
#include "widgets/wrap_label_qt.h"

namespace qz {

// Shared by every builder here; a name may be null or empty, and `wrap` of 0 or less gives an
// ordinary QLabel.
QLabel* make_plain_label(QWidget* parent, const char* name, const QString& text, bool bold,
                         int wrap) {
    // A wrapping label is as wide as its text needs, up to `wrap` pixels, and
    // as tall as the wrapped text (QLabel's own word wrap guesses a width of
    // its own and can leave a text narrow, tall and overlapping).
    QLabel* label = wrap > 0 ? new WrapLabel(text, wrap, parent, false) : new QLabel(parent);
    // A label without a name cannot be found by findChild; the spacer labels use this.
    if (name && *name) label->setObjectName(name);
    // Plain text, so angle brackets in a file name or tag show as typed and are not read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    // An empty label would shrink to nothing; the height of one font line keeps spacer rows
    // visible.
    if (text.isEmpty()) label->setMinimumHeight(label->fontMetrics().height());
    return label;
}

namespace {

// Where a widget sits in its column cell; Fill hands add_to_column an empty alignment.
enum class Place { Fill, Centre, Left, Right };

Qt::Alignment alignment_of(Place place) {
    switch (place) {
        case Place::Centre:
            return Qt::AlignHCenter;
        case Place::Left:
            return Qt::AlignLeft;
        case Place::Right:
            return Qt::AlignRight;
        case Place::Fill:
            break;
    }
    // Reached only for Fill.
    return Qt::Alignment();
}

QLabel* label_at(QFrame* column, int row, Place place, const char* name, const QString& text,
                 bool bold = false, int wrap = 0) {
    QLabel* label = make_plain_label(column, name, text, bold, wrap);
    add_to_column(column, label, row, alignment_of(place));
    return label;
}

// `sheet` is a style sheet for this one button, such as its padding; nullptr leaves it with the
// application's sheet alone.
QPushButton* button_at(QFrame* column, int row, Place place, const char* name, const QString& text,
                       const char* sheet = nullptr) {
    auto* button = new QPushButton(text, column);
    button->setObjectName(name);
    if (sheet) button->setStyleSheet(sheet);
    add_to_column(column, button, row, alignment_of(place));
    return button;
}

// Width from the font's digit zero: with 18 characters and a 7-pixel '0', 18 * 7 + 24 = 150 pixels
// at least.
void set_width_in_chars(QPushButton* button, int chars) {
    const QFontMetrics fm(button->font());
    button->setMinimumWidth(chars * fm.horizontalAdvance(QLatin1Char('0')) + 24);
}

// A classic check button: coloured directly by the looks, hand cursor, its
// state mirrored into an integer control value.
QCheckBox* check_at(QFrame* column, int row, Place place, const char* name, const QString& text,
                    std::atomic<int>& value) {
    auto* box = new QCheckBox(text, column);
    box->setObjectName(name);
    box->setCursor(Qt::PointingHandCursor);
    // Any non-zero value counts as checked. The state is set before the signal is connected, so
    // this first state is not written back.
    box->setChecked(value.load() != 0);
    // The box is the connection's context, so the connection ends when the box is destroyed.
    QObject::connect(box, &QCheckBox::toggled, box, [&value](bool on) { value.store(on ? 1 : 0); });
    add_to_column(column, box, row, alignment_of(place));
    return box;
}

// An option menu showing its control value and offering exactly `choices`.
QComboBox* menu_at(QFrame* column, int row, Place place, const char* name,
                   const QStringList& choices, const QString& value) {
    auto* menu = new QComboBox(column);
    menu->setObjectName(name);
    // Adding items makes the first one current; no handler is connected yet, so that change does
    // not reach the control value.
    menu->addItems(choices);
    // indexOf gives -1 for a value that is not among the choices, and index -1 leaves the menu
    // with no current choice.
    menu->setCurrentIndex(static_cast<int>(choices.indexOf(value)));
    add_to_column(column, menu, row, alignment_of(place));
    return menu;
}

// The array's length N comes from its type; the order of the choices is kept.
template <std::size_t N>
QStringList choices_of(const char* const (&list)[N]) {
    QStringList out;
    for (const char* c : list) out << QString::fromLatin1(c);
    return out;
}

// Keeps a text control value in step with its menu.
void bind_text(QComboBox* menu, std::string& value) {
    // Every change of the shown text, whether by the user or by code, overwrites the string, which
    // is held by reference and must outlive the menu.
    QObject::connect(menu, &QComboBox::currentTextChanged, menu,
                     [&value](const QString& text) { value = text.toStdString(); });
}

// The logo picture, or the text that takes its place when it cannot be read.
void build_logo(AppContext& ctx, QFrame* column) {
    auto* logo = new QLabel(column);
    logo->setObjectName("planetimagelabel");
    logo->setTextFormat(Qt::PlainText);
    // On failure, the reader's error goes to the console and a text takes the picture's place.
    QImageReader reader(QString::fromStdString(resource_path("QolmZarnoPeppers.png")));
    const QImage image = reader.read();
    if (!image.isNull()) {
        logo->setPixmap(QPixmap::fromImage(image));
        console_line("qolm image main");
    } else {
        console_line("no image main");
        console_line(reader.errorString().toStdString());
        logo->setText("      qolm zarno  \n\n\n");
        logo->setFont(QFont("Arial", 12));
    }
    // The label starts with the dark look's background; the looks recolour it by its name.
    colour_logo_label(logo, true);
    (void)ctx;
    // Row 1 of the right column, above the spacer labels of rows 2 and 3 that build_player adds.
    add_to_column(column, logo, 1, Qt::AlignHCenter);
}

// The left column holds the play and stop buttons, the pre-buffer check and the Speakers button.
// The right column holds the logo, the status text, the volume menu and the device labels.
void build_player(AppContext& ctx, MainWindow& w) {
    QFrame* left = w.frametab31;
    button_at(left, 5, Place::Fill, "buttonplay", "Play .qolm file", "padding: 5px;");
    label_at(left, 6, Place::Fill, "", "");
    // The trailing spaces widen the check's text; the accessible name leaves them out.
    QCheckBox* buffer =
        check_at(left, 7, Place::Left, "bufferbox", "Pre-Buffer entire song before playback    ",
                 ctx.controls.buffervar);
    buffer->setAccessibleName("Pre-Buffer entire song before playback");
    // The box is coloured directly, like the other classic widgets, starting with the dark look.
    colour_classic_check(buffer, true);
    label_at(left, 8, Place::Fill, "", "");
    button_at(left, 9, Place::Fill, "buttonstop", "Stop playback", "padding: 5px;");
    label_at(left, 10, Place::Fill, "", "");
    // Opens the Speakers window (connected with the window's code).
    button_at(left, 11, Place::Fill, "buttonspeakersplayer", "Speakers...", "padding: 5px;");

    QFrame* right = w.frametab32;
    build_logo(ctx, right);
    label_at(right, 2, Place::Centre, "", "");
    label_at(right, 3, Place::Centre, "", "\n\n\n");
    label_at(right, 4, Place::Fill, "playlabel", "   Stopped");

    label_at(right, 5, Place::Centre, "", "");
    QLabel* vollabel = label_at(right, 6, Place::Fill, "vollabel", "\nVolume:");
    QComboBox* volume = menu_at(right, 7, Place::Left, "volumemenu", choices_of(kVolumeChoices),
                                QString::fromStdString(ctx.controls.varvolume));
    // The label beside a control names it to assistive technology (on Linux
    // a menu's own name is its current choice; the label is its relation).
    vollabel->setBuddy(volume);
    volume->setAccessibleName("Volume");
    // Bound after menu_at has set the first choice, so building the menu does not change
    // `varvolume`.
    bind_text(volume, ctx.controls.varvolume);
    label_at(right, 8, Place::Centre, "", "\n\n\n\n\n\n\n\n\n");
    label_at(right, 10, Place::Fill, "chanlabel", "Audio device");
    label_at(right, 12, Place::Fill, "chanlabel2", "max outputs: ");
    // Its first text comes from the start-up device step.
    label_at(right, 15, Place::Fill, "chanlabel3", " ", false, 120);
}

// The left column has three open buttons, each above a label that wraps at 160 pixels. The right
// column holds the track-info button, the output-name entry, the create button and the result
// labels.
void build_creator(AppContext&, MainWindow& w) {
    QFrame* left = w.frametab41;
    label_at(left, 0, Place::Centre, "labelcreate1", "   Input up to 3 wav files   ", true);
    label_at(left, 1, Place::Right, "labelarrow", "    ------>\n");
    button_at(left, 2, Place::Centre, "buttonopenwav1", "Open .wav file 1", "padding: 6px 16px;");
    label_at(left, 3, Place::Centre, "labelwav11", "\n\n\n\n", false, 160);
    button_at(left, 4, Place::Centre, "buttonopenwav2", "Open .wav file 2", "padding: 6px;");
    label_at(left, 5, Place::Centre, "labelwav22", "\n\n\n\n", false, 160);
    button_at(left, 7, Place::Centre, "buttonopenwav3", "Open .wav file 3", "padding: 6px;");
    label_at(left, 9, Place::Centre, "labelwav32", "\n\n\n\n", false, 160);

    QFrame* right = w.frametab42;
    label_at(right, 7, Place::Centre, "labelmetatop", "Create .qolm file\n", true);
    button_at(right, 8, Place::Centre, "buttonmeta", "Add track info (optional)", "padding: 6px;");
    label_at(right, 9, Place::Centre, "labelinfoadded", " ");
    QLabel* entry_label =
        label_at(right, 10, Place::Centre, "labelentryname",
                 "\nChoose a file name for your .qolm file,     \nminus the extension");
    auto* entry = new QLineEdit(right);
    entry->setObjectName("entryqolm");
    entry->setAccessibleName("Output name");
    entry->setAccessibleDescription("Name of the .qolm file to create, without the extension");
    // Key presses in the name entry go to limitentry through the key filter.
    attach_key_filter(entry, limitentry);
    // The buddy names the entry for screen readers, as on the Player tab.
    entry_label->setBuddy(entry);
    add_to_column(right, entry, 11, Qt::AlignHCenter);
    label_at(right, 12, Place::Centre, "", "");
    button_at(right, 13, Place::Centre, "buttoncreate", "Create .qolm file", "padding: 6px;");
    // Names the written file by its path, which breaks only after a '/'.
    static_cast<WrapLabel*>(
        label_at(right, 16, Place::Centre, "labelcreated1", kCreatedHeading, true, 220))
        ->set_path_breaks(true);
    label_at(right, 18, Place::Left, "labelcreated2", "");
    {
        // Shown while a file is written: how far it has got, and a way out.
        auto* group = new QWidget(right);
        group->setObjectName(kCreateProgress);
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QProgressBar(group);
        bar->setObjectName("createprogressbar");
        bar->setRange(0, 100);
        // The range is 0 to 100 and the format %p%, so a value of 37 reads "37%".
        bar->setFormat("%p%");
        bar->setAccessibleName("Creating the .qolm file");
        // Stretch 1 gives the bar the row's spare width; the Cancel button keeps its own size.
        row->addWidget(bar, 1);
        auto* cancel = new QPushButton("Cancel", group);
        cancel->setObjectName("buttoncancelcreate");
        cancel->setAccessibleName("Cancel creating");
        row->addWidget(cancel);
        // Hidden before it is placed, so the row starts empty.
        group->hide();
        add_to_column(right, group, 19);
    }
}

// The left column holds the device button, the blocksize menu, the channel-map check and the three
// map menus. The right column holds the header override, the output folder, the back-end check,
// the look toggle, the info and test buttons and Save. The bottom frame holds the sound-card and
// folder labels.
void build_settings(AppContext& ctx, MainWindow& w) {
    ControlValues& cv = ctx.controls;
    QFrame* left = w.frametab51;
    button_at(left, 0, Place::Centre, "buttonhow", "Change audio device");
    QLabel* block_label =
        label_at(left, 2, Place::Centre, "labelblocksize", "\nBlocksize (default 256)");
    QStringList sizes;
    for (int s : kBlockSizeChoices) sizes << QString::number(s);
    // A block size that is not among kBlockSizeChoices leaves the menu with no choice shown.
    QComboBox* block = menu_at(left, 3, Place::Centre, "menublocksize", sizes,
                               QString::number(cv.blockvariable.load()));
    block->setAccessibleName("Blocksize");
    block_label->setBuddy(block);
    // Every choice is a number, so toInt() reads it back exactly.
    QObject::connect(block, &QComboBox::currentTextChanged, block,
                     [&cv](const QString& text) { cv.blockvariable.store(text.toInt()); });
    label_at(left, 4, Place::Centre, "", "");
    label_at(left, 5, Place::Fill, "labelframe50", "Output channels\n", true);
    check_at(left, 6, Place::Fill, "checkchanmap",
             "Custom channel mapping\n(for pre-buffer mode or\nPulseAudio mode)", cv.chanmapper)
        ->setAccessibleName("Custom channel mapping (for pre-buffer mode or PulseAudio mode)");
    label_at(left, 8, Place::Centre, "", " ");
    // A map menu under its label, which names it for screen readers.
    const auto map_menu = [&](int row, const char* label_name, const char* label_text,
                              const char* menu_name, const auto& choices, std::string& value,
                              const char* accessible) {
        QLabel* label = label_at(left, row, Place::Fill, label_name, label_text);
        QComboBox* menu = menu_at(left, row + 1, Place::Fill, menu_name, choices_of(choices),
                                  QString::fromStdString(value));
        menu->setAccessibleName(accessible);
        label->setBuddy(menu);
        bind_channel_menu(menu, value);
    };
    // show_kept_settings looks up these menu names at start-up to show a kept map.
    map_menu(9, "labelframe501", "For 2.0 channels:", "option0", kMap20Choices, cv.variablechannel1,
             "Output channels for 2.0 channels");
    label_at(left, 11, Place::Centre, "", " ");
    map_menu(12, "labelframe51", "For 4.0 channels:", "option1", kMap40Choices, cv.variablechannel,
             "Output channels for 4.0 channels");
    label_at(left, 14, Place::Fill, "labelframe52", "Default: [1, 2, 3, 4]\n");
    map_menu(15, "labelframe522", "For 6.0 channels:", "option3", kMap60Choices,
             cv.variablechannel3, "Output channels for 6.0 channels");
    label_at(left, 17, Place::Fill, "labeloption", "Default: [1,2,3,4,5,6]");

    QFrame* right = w.frametab52;
    label_at(right, 14, Place::Left, "labeloverride", "Manual .wav header length override:");
    {
        // "Bytes:" at the left and the entry at the right of one row.
        auto* holder = new QWidget(right);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        QLabel* bytes = make_plain_label(holder, "labelentrybyte", "Bytes:");
        row->addWidget(bytes, 0, Qt::AlignLeft);
        row->addStretch(1);
        auto* entry = new QLineEdit(holder);
        entry->setObjectName("entryoverride");
        entry->setAccessibleName("Manual .wav header length override in bytes");
        // Key presses in the override entry go to limitoverride.
        attach_key_filter(entry, limitoverride);
        bytes->setBuddy(entry);
        row->addWidget(entry, 0, Qt::AlignRight);
        // The label and the entry go into the column as one cell.
        add_to_column(right, holder, 15);
    }
    label_at(right, 16, Place::Left, "", " ");
    button_at(right, 17, Place::Left, "buttondir", "Select custom .qolm output directory");
    label_at(right, 18, Place::Left, "", " ");
    // The value is set from the running mode before the check is built, so the box starts checked
    // exactly when PulseAudio is in use.
    cv.backendvar.store(ctx.mode == BackendMode::PulseAudio ? 1 : 0);
    check_at(right, 19, Place::Fill, "checkbackend",
             "Enable PulseAudio back end package\n Disable PortAudio back end package\n"
             "[Meant for Linux/Pulseaudio,\nprogram will restart]",
             cv.backendvar)
        ->setAccessibleName(
            "Enable PulseAudio back end package, disable PortAudio back end package "
            "(meant for Linux/PulseAudio, program will restart)");
    label_at(right, 20, Place::Left, "", " ");

    QPushButton* toggle = button_at(right, 26, Place::Left, "buttonombrel", "Ombrel mode on/off");
    // The three info and toggle buttons get the same minimum width of 18 digits, so they line up.
    set_width_in_chars(toggle, 18);
    // The lambda keeps its own copy of the MainWindow struct, taken at build time; it is mutable
    // because ombrel takes a non-const MainWindow.
    QObject::connect(toggle, &QPushButton::clicked, toggle,
                     [&ctx, win = w]() mutable { ombrel(ctx, win); });
    label_at(right, 27, Place::Left, "", " ");
    QPushButton* how = button_at(right, 28, Place::Left, "buttonhowtouse", "How To Use");
    set_width_in_chars(how, 18);
    // Each press opens a new How To Use window on the root; the returned window is not kept.
    QObject::connect(how, &QPushButton::clicked, how,
                     [&ctx, root = w.root] { howtouse(ctx, root); });
    label_at(right, 29, Place::Left, "", " ");
    QPushButton* about = button_at(right, 30, Place::Left, "buttonabout", "Support me! / About");
    // The dynamic property lets a style sheet pick this button out with a property selector.
    about->setProperty("class", "outlined");
    set_width_in_chars(about, 18);
    QObject::connect(about, &QPushButton::clicked, about,
                     [&ctx, root = w.root] { supporttime(ctx, root); });
    label_at(right, 31, Place::Left, "", "");

    // A grid with no spacing: the caption spans both columns of row 0, and the two test buttons
    // share row 1.
    auto* group = new QFrame(right);
    group->setObjectName("testframe");
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(make_plain_label(group, "testtext", "Soundcard and speaker testing:"), 0, 0, 1,
                    2);
    auto* test1 = new QPushButton("Test 4.0 Channels", group);
    test1->setObjectName("buttontest");
    grid->addWidget(test1, 1, 0);
    auto* test2 = new QPushButton("Test 4.0 Levels", group);
    test2->setObjectName("buttontest2");
    test2->setStyleSheet("margin-left: 2px; margin-right: 2px;");
    grid->addWidget(test2, 1, 1);
    add_to_column(right, group, 32);
    button_at(right, 33, Place::Left, "buttonspeakers", "Speakers...");

    label_at(right, 34, Place::Left, "", "\n");
    // The spaces widen the button; the accessible name leaves them out.
    auto* save = new QPushButton("         Save settings         ", right);
    save->setObjectName("buttonsubmitchannel");
    save->setAccessibleName("Save settings");
    save->setProperty("class", "accent");
    // Both the button and the "saved" label below it sit at the top of their rows.
    add_to_column(right, save, 35, Qt::AlignHCenter | Qt::AlignTop);
    add_to_column(right, make_plain_label(right, "labelsaved", " "), 36,
                  Qt::AlignHCenter | Qt::AlignTop);

    QFrame* bottom = w.frametab53;
    // Sound-card text wraps at 450 pixels.
    label_at(bottom, 31, Place::Left, "labelsoundcard", " ", false, 450);
    auto* dir = make_plain_label(bottom, "labeldirbutton", " ");
    // static_cast does no check, so the bottom frame's layout must be a QGridLayout. The label
    // spans 50 columns of row 33, and show_kept_settings fills it with the kept output folder.
    static_cast<QGridLayout*>(bottom->layout())->addWidget(dir, 33, 0, 1, 50, Qt::AlignLeft);
}

}  // namespace

// The three builders must run first, because the item-action setup and the metadata-label lookup
// both search the widgets under the root.
void build_main_widgets(AppContext& ctx, MainWindow& window, QtUiBridge&) {
    build_player(ctx, window);
    build_creator(ctx, window);
    build_settings(ctx, window);
    choose_on_item_action_within(window.root);
    // A click on the Player's "Metadata items:" label (or Return, Enter or
    // Space, or a screen reader's Press) opens the metadata viewer with the
    // open file's values at that moment.
    if (auto* items = window.root->findChild<ActionLabel*>("labelmetaitems")) {
        QObject::connect(items, &ActionLabel::activated, items, [&ctx, root = window.root] {
            const OpenFileRecord record = ctx.file.snapshot();
            // filename0 is the file name handed on; showmetainfo refuses with a box when it is
            // empty or the file has no tags.
            showmetainfo(ctx, record.filename0, record, root);
        });
        items->setAccessibleDescription("Shows all metadata of the open file");
    }
}

}  // namespace qz
