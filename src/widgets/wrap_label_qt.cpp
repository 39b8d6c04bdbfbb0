/*
 * Lays out and paints plain text within a fixed wrap width. Normally Qt wraps the text at words,
 * and also anywhere when break_words_ is set. In path mode, laid_out inserts the line breaks
 * itself, after each '/' or zero-width space. flags() leaves out the wrap flags whenever laid_out
 * has already broken the text, and the same pair drives both heightForWidth's measuring and
 * paintEvent's drawing, so the measured height matches the drawn lines. set_path_breaks makes the
 * layout measure again.
 */
#include "widgets/wrap_label_qt.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace qz {

WrapLabel::WrapLabel(const QString& text, int wrap_width, QWidget* parent, bool break_words)
    : QLabel(parent), wrap_width_(wrap_width), break_words_(break_words) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    setMaximumWidth(wrap_width);
    // A Minimum vertical policy with height-for-width lets the layout give the label as many lines
    // as its width needs, never fewer.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapLabel::set_path_breaks(bool on) {
    path_breaks_ = on;
    updateGeometry();
    update();
}

QString WrapLabel::laid_out(int inner) const {
    if (!path_breaks_) return text();
    const QFontMetrics fm = fontMetrics();
    QStringList lines;
    for (const QString& paragraph : text().split('\n')) {
        // Pieces that each end after a '/' (and the break mark after it).
        QStringList pieces;
        QString piece;
        for (int i = 0; i < paragraph.size(); ++i) {
            piece += paragraph[i];
            const bool slash = paragraph[i] == '/';
            // When a zero-width space (U+200B) follows the '/', the piece ends after that mark
            // instead, so the mark stays with its slash.
            if (slash && i + 1 < paragraph.size() && paragraph[i + 1] == QChar(0x200b)) continue;
            if (slash || paragraph[i] == QChar(0x200b)) {
                pieces << piece;
                piece.clear();
            }
        }
        // The trailing piece is added, or one empty piece for an empty paragraph, so an empty
        // paragraph still gives an empty line.
        if (!piece.isEmpty() || pieces.isEmpty()) pieces << piece;
        QString line;
        for (const QString& p : pieces) {
            if (line.isEmpty() || fm.horizontalAdvance(line + p) <= inner) {
                line += p;
            } else {
                lines << line;
                line = p;
            }
            // A name wider than the line alone breaks where it must.
            while (fm.horizontalAdvance(line) > inner && line.size() > 1) {
                int n = line.size() - 1;
                while (n > 1 && fm.horizontalAdvance(line.left(n)) > inner) --n;
                lines << line.left(n);
                line = line.mid(n);
            }
        }
        lines << line;
    }
    return lines.join('\n');
}

int WrapLabel::flags() const {
    if (path_breaks_) return static_cast<int>(alignment());  // broken in laid_out
    // Word boundaries first; a word wider than the line breaks anywhere.
    const int wrap = break_words_ ? Qt::TextWordWrap | Qt::TextWrapAnywhere : Qt::TextWordWrap;
    return static_cast<int>(alignment()) | wrap;
}

int WrapLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // The width is capped at wrap_width_ less the margins, and is at least 1. The 1 << 20 height
    // leaves room for any number of lines.
    const int inner = std::max(1, std::min(width, wrap_width_) - m.left() - m.right());
    const QRect r =
        fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20), flags(), laid_out(inner));
    return r.height() + m.top() + m.bottom();
}

QSize WrapLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QRect natural = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 20),
                                                     static_cast<int>(alignment()), text());
    // The text's unwrapped width plus margins, capped at the wrap width; the height then follows
    // from that width.
    const int width = std::min(wrap_width_, natural.width() + m.left() + m.right());
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const { return {0, heightForWidth(wrap_width_)}; }

void WrapLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background a style sheet gives labels (the looks colour them).
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    style()->drawItemText(&painter, contentsRect(), flags(), palette(), isEnabled(),
                          laid_out(contentsRect().width()), foregroundRole());
}

}  // namespace qz
