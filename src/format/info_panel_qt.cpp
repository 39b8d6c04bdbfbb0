/*
 * Builds the Player's file-information column: a bold heading, an Open button that runs the file
 * dialog, and a stack of plain-text labels. Other code finds these labels by object name to fill
 * in the opened file's details. Every widget is given an explicit row, so some row numbers are
 * left unused (5 to 11, 14, 16).
 */
#include "format/info_panel_qt.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "base/context.h"
#include "format/open_qolm.h"
#include "widgets/action_label_qt.h"
#include "widgets/column_qt.h"
#include "widgets/wrap_label_qt.h"

namespace qz {
namespace {

// With a nonzero `wrap`, the label is a WrapLabel given that width; otherwise it is a plain
// QLabel. Plain text format keeps text taken from a file from being read as rich-text markup. The
// label is added at `row` and returned so the caller can adjust it further.
QLabel* make_label(QFrame* column, const char* name, const QString& text, int row,
                   bool bold = false, int wrap = 0) {
    QLabel* label = wrap > 0 ? new WrapLabel(text, wrap, column) : new QLabel(text, column);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    add_to_column(column, label, row);
    return label;
}

}  // namespace

void build_info_panel(AppContext& ctx, QFrame* col) {
    QLabel* heading = make_label(col, "labelopen0", ".qolm Player\n", 1, true);
    heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // StrongFocus lets the heading take keyboard focus; openqolm moves focus here first thing.
    heading->setFocusPolicy(Qt::StrongFocus);

    auto* open = new QPushButton("Open .qolm file", col);
    open->setObjectName("buttonopen");
    open->setStyleSheet("padding: 5px;");
    // The lambda holds `ctx` by reference, so the context must outlive the button. An empty
    // prefile makes openqolm ask with the dialog.
    QObject::connect(open, &QPushButton::clicked, open, [&ctx] { openqolm(ctx, ""); });
    add_to_column(col, open, 2);

    make_label(col, "labelopen1", "Selected file:\n", 3, false, 220);
    make_label(col, "labelaudio2", "\n", 4, false, 220);
    make_label(col, "labelaudio8", "Number of channels: 0", 12, true);
    make_label(col, "labelaudio6", "Sample rate: 0", 13);
    make_label(col, "labelaudio7", "Bit depth: 0", 15);
    make_label(col, "labelaudio82", "Header size:", 17);
    // Acts as a button (it opens the metadata viewer), named by its text
    // with the count.
    auto* items = new ActionLabel(col);
    items->setObjectName("labelmetaitems");
    items->setTextFormat(Qt::PlainText);
    items->setText("Metadata items: \n");
    add_to_column(col, items, 18);
    make_label(col, "labelaudiolength", "Length: ", 19, false, 220);
    make_label(col, "labelaudio9", "Track name: ", 20, false, 220);
    make_label(col, "labelaudio10", "Artist name: ", 21, false, 220);
    make_label(col, "labelaudio11", "Album name: ", 22, false, 220);
    make_label(col, "labelaudio12", "Track number: ", 23, false, 220);
    make_label(col, "labelaudio13", "Year: \n\n", 24, false, 220);
}

}  // namespace qz
