/*
 * Builds the non-modal device-choice window and fills its list, now or later. choosedevice makes
 * the window, sizes the list to a fixed grid and applies colours through a style sheet keyed by
 * object names. Submit hands the selected row's text to the caller's callback and then closes the
 * window. choosedevice_listing opens the same window with a placeholder note. set_device_entries
 * later finds the list by its object name and replaces the rows with the real entries or a note.
 * The window deletes itself when closed, so the pointer returned is good only until then.
 */
#include "output/device_dialog_qt.h"

#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "base/console.h"
#include "base/resources.h"
#include "widgets/secondary_window_qt.h"

namespace qz {
namespace {

constexpr int kVisibleRows = 16;
constexpr int kWidthChars = 80;

}  // namespace

QWidget* choosedevice(QWidget* parent, const std::vector<std::string>& entries, int ombrelvar,
                      std::function<void(const std::string&)> on_submit) {
    // A top-level window of its own, not modal: the main window stays usable
    // and every press opens a further dialog. Escape closes it without a
    // choice, as its close box does.
    auto* window = new QWidget(parent, Qt::Window);
    window->setObjectName(kDeviceDialogName);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Choose your audio device"));
    close_on_escape(window);
    const QPixmap icon(QString::fromStdString(resource_path("QolmZarnoico2.png")));
    if (icon.isNull()) {
        // A missing icon is only logged, and the window keeps the platform's default icon.
        console_line("no root6 icon");
    } else {
        window->setWindowIcon(QIcon(icon));
    }

    auto* layout = new QVBoxLayout(window);
    auto* heading = new QLabel(window);
    heading->setObjectName(kDeviceHeadingName);
    heading->setTextFormat(Qt::PlainText);
    heading->setText(QStringLiteral("\nChoose your audio device:\n"));
    heading->setAlignment(Qt::AlignHCenter);
    QFont font(QStringLiteral("Arial"), 12);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    auto* list = new QListWidget(window);
    list->setObjectName(kDeviceListName);
    list->setAccessibleName("Audio devices");
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (const std::string& e : entries) list->addItem(QString::fromStdString(e));
    {
        // 16 rows of 80 characters are visible; more scroll.
        const QFontMetrics fm(list->font());
        // The larger of the two is taken, so a row is never shorter than the font's line height,
        // even when the first row's hint is smaller or the list starts empty.
        const int row = std::max(fm.height(), list->sizeHintForRow(0));
        const int frame = 2 * list->frameWidth();
        // For example, 20-pixel rows and a 1-pixel frame give 16 × 20 + 2 = 322 pixels.
        list->setFixedHeight(kVisibleRows * row + frame);
        // The scroll bar's width is added because the bar is always shown, so it would otherwise
        // eat into the 80 character widths.
        list->setFixedWidth(kWidthChars * fm.horizontalAdvance(QLatin1Char('0')) + frame +
                            list->verticalScrollBar()->sizeHint().width());
    }
    layout->addWidget(list);

    auto* submit = new QPushButton(QStringLiteral("Submit"), window);
    submit->setObjectName(kDeviceSubmitName);
    layout->addWidget(submit, 0, Qt::AlignHCenter);

    // Colours of the look in force now; a later toggle leaves them.
    window->setAttribute(Qt::WA_StyledBackground, true);
    // Only the value 1 gets the dark colours and the pink heading; any other value gets the light
    // colours. The selectors match object names, so the names set above must stay the same.
    if (ombrelvar == 1) {
        window->setStyleSheet(QStringLiteral("#%1 { background-color: black; }"
                                             "#%2 { color: white; background-color: black; }"
                                             "#%3 { color: pink; }")
                                  .arg(kDeviceDialogName, kDeviceListName, kDeviceHeadingName));
    } else {
        window->setStyleSheet(QStringLiteral("#%1 { background-color: white; }"
                                             "#%2 { color: black; background-color: white; }")
                                  .arg(kDeviceDialogName, kDeviceListName));
    }

    // With the window as the connection's context, the connection goes away with the window. The
    // window closes after Submit whether or not a row was chosen.
    QObject::connect(submit, &QPushButton::clicked, window,
                     [window, list, on_submit = std::move(on_submit)] {
                         const QList<QListWidgetItem*> selected = list->selectedItems();
                         if (selected.isEmpty()) {
                             console_line("Please select");
                         } else {
                             // Single selection makes the front item the only one. The caller
                             // receives the row's shown text.
                             on_submit(selected.front()->text().toStdString());
                         }
                         window->close();
                     });
    window->show();
    return window;
}

}  // namespace qz

namespace qz {

namespace {
// A line of the list that tells something and cannot be chosen.
void add_note(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    // Leaving out ItemIsSelectable keeps a note from being chosen, so pressing Submit on it only
    // prints "Please select". The list owns the item as its parent.
    item->setFlags(Qt::ItemIsEnabled);
}
}  // namespace

QWidget* choosedevice_listing(QWidget* parent, int ombrelvar,
                              std::function<void(const std::string&)> on_submit) {
    // The window starts empty except for the note; set_device_entries replaces it once the devices
    // are known.
    QWidget* window = choosedevice(parent, {}, ombrelvar, std::move(on_submit));
    if (auto* list = window->findChild<QListWidget*>(kDeviceListName)) {
        add_note(list, QString::fromLatin1(kListingText));
    }
    return window;
}

void set_device_entries(QWidget* dialog, const std::vector<std::string>& entries,
                        const std::string& failure) {
    auto* list = dialog->findChild<QListWidget*>(kDeviceListName);
    // A widget without the named list is left as it is.
    if (!list) return;
    // Clearing removes the listing note, any earlier entries and the selection before the new rows
    // go in.
    list->clear();
    for (const std::string& e : entries) list->addItem(QString::fromStdString(e));
    // A failure note is shown after whatever entries came. The "No audio devices found" note
    // appears only when there is no failure text.
    if (!failure.empty()) {
        add_note(list, QStringLiteral("Cannot list the audio devices: ") +
                           QString::fromStdString(failure));
    } else if (entries.empty()) {
        add_note(list, QStringLiteral("No audio devices found"));
    }
}

}  // namespace qz
