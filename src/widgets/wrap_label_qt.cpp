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
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrapLabel::flags() const {
    // Word boundaries first; a word wider than the line breaks anywhere.
    const int wrap = break_words_ ? Qt::TextWordWrap | Qt::TextWrapAnywhere : Qt::TextWordWrap;
    return static_cast<int>(alignment()) | wrap;
}

int WrapLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int inner = std::max(1, std::min(width, wrap_width_) - m.left() - m.right());
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20), flags(), text());
    return r.height() + m.top() + m.bottom();
}

QSize WrapLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QRect natural = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 20),
                                                     static_cast<int>(alignment()), text());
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
    style()->drawItemText(&painter, contentsRect(), flags(), palette(), isEnabled(), text(),
                          foregroundRole());
}

}  // namespace qz
