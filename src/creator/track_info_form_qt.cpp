/*
 * Builds the non-modal "Add track info" window: a bold heading, five labelled entries prefilled
 * from a snapshot of the stored track info, and a submit button. The five stored strings are
 * copied under the track info mutex before any widget exists, so the lock is never held while the
 * form is built. A single closure passes all five entry texts to submittrackinfo and closes the
 * window, and both the button and Return in any entry run it. Qt parenting owns every widget, so
 * closing the self-deleting window frees the whole form.
 */
#include "creator/track_info_form_qt.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <mutex>
#include <string>

#include "base/resources.h"
#include "creator/creator_actions.h"
#include "creator/key_filters.h"
#include "widgets/entry_filter_qt.h"
#include "widgets/secondary_window_qt.h"

namespace qz {
namespace {

// Width, in '0' digits, of the three name entries.
constexpr int kWideEntryChars = 36;
constexpr int kDefaultEntryChars = 20;  // what an entry without a width shows

// Adds a centred label to the column. A leading "\n" in the text makes the label two lines tall,
// which spaces it from the entry above.
QLabel* add_label(QVBoxLayout* column, QWidget* parent, const char* text, bool bold = false) {
    auto* label = new QLabel(parent);
    // Plain text, so the text is always shown literally and never auto-detected as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(text));
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    column->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

// Adds a named entry with its key filter. An empty prefill leaves the entry blank.
QLineEdit* add_entry(QVBoxLayout* column, QWidget* parent, const char* name, const char* label,
                     KeyFilter filter, const std::string& prefill, int chars, Qt::Alignment place) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(name);
    // Named as the label above it reads, for assistive technology.
    entry->setAccessibleName(QString::fromUtf8(label));
    attach_key_filter(entry, filter);
    if (!prefill.empty()) entry->setText(QString::fromStdString(prefill));
    // With an 8-pixel '0', a wide entry is 8 × 36 + 12 = 300 pixels and a default one 8 × 20 + 12
    // = 172.
    const QFontMetrics fm(entry->font());
    // Room for `chars` digits plus the entry's own frame and margins.
    entry->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * chars + 12);
    column->addWidget(entry, 0, place);
    return entry;
}

}  // namespace

QWidget* addtrackinfo(AppContext& ctx) {
    // Same order as the entries below: name, artist, album, track number, year.
    std::array<std::string, 5> stored;
    {
        std::lock_guard lock(ctx.trackinfo.mutex);
        const TrackInfo& t = ctx.trackinfo;
        stored = {t.tracknamec, t.artistnamec, t.albumnamec, t.tracknumc, t.yearnumc};
    }

    // A top-level window with no parent; WA_DeleteOnClose frees it once closed.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("trackinfowindow");
    window->setWindowTitle("Add track info");
    const QPixmap icon(QString::fromStdString(resource_path("QolmZarnoico2.png")));
    if (!icon.isNull()) window->setWindowIcon(QIcon(icon));
    colour_secondary_window(window, ctx.ombrelvar);
    close_on_escape(window);

    auto* outer = new QVBoxLayout(window);
    // Zero outer margins let the frame fill the window; the 30-pixel padding lives on the inner
    // column.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(window);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(30, 30, 30, 30);

    add_label(column, frame, "Track info (optional)", true);
    QLabel* track_label = add_label(column, frame, "Track name:");
    auto* track = add_entry(column, frame, "entrytrackname", "Track name", limitentry, stored[0],
                            kWideEntryChars, Qt::AlignHCenter);
    QLabel* artist_label = add_label(column, frame, "\nArtist name:");
    auto* artist = add_entry(column, frame, "entryartistname", "Artist name", limitentry, stored[1],
                             kWideEntryChars, Qt::AlignHCenter);
    QLabel* album_label = add_label(column, frame, "\nAlbum name:");
    auto* album = add_entry(column, frame, "entryalbumname", "Album name", limitentry, stored[2],
                            kWideEntryChars, Qt::AlignHCenter);
    QLabel* tracknum_label = add_label(column, frame, "\nTrack number:");
    // The two numeric entries use their own filters, the default width and left alignment.
    auto* tracknum = add_entry(column, frame, "entrytracknum", "Track number", limitoverride2,
                               stored[3], kDefaultEntryChars, Qt::AlignLeft);
    QLabel* year_label = add_label(column, frame, "\nYear released:");
    auto* year = add_entry(column, frame, "entryyear", "Year released", limitoverride, stored[4],
                           kDefaultEntryChars, Qt::AlignLeft);
    // Each label names its entry to assistive technology.
    track_label->setBuddy(track);
    artist_label->setBuddy(artist);
    album_label->setBuddy(album);
    tracknum_label->setBuddy(tracknum);
    year_label->setBuddy(year);
    // A one-space label acts as a spacer above the button.
    add_label(column, frame, " ");
    auto* submit = new QPushButton("Submit track info", frame);
    submit->setObjectName("buttonsubmittrackinfo");
    column->addWidget(submit, 0, Qt::AlignHCenter);

    // ctx is captured by reference, so it must outlive the window. The widget pointers stay valid
    // while the window lives.
    const auto on_submit = [&ctx, window, track, artist, album, tracknum, year] {
        submittrackinfo(ctx, track->text().toStdString(), artist->text().toStdString(),
                        album->text().toStdString(), tracknum->text().toStdString(),
                        year->text().toStdString());
        window->close();
    };
    // With window as the context object, the connections are dropped when the window is destroyed.
    QObject::connect(submit, &QPushButton::clicked, window, on_submit);
    for (QLineEdit* entry : {track, artist, album, tracknum, year}) {
        QObject::connect(entry, &QLineEdit::returnPressed, window, on_submit);
    }

    window->move(600, 200);
    window->show();
    window->activateWindow();
    // Focus is set after show so typing starts in the track name.
    track->setFocus();
    return window;
}

}  // namespace qz
