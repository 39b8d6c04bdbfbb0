/*
 * Gives a secondary window a fixed background through a style sheet keyed on its object name, and
 * lets Escape close it.
 */
#include "widgets/secondary_window_qt.h"

#include <QKeySequence>
#include <QShortcut>
#include <QString>
#include <QWidget>

namespace qz {

void colour_secondary_window(QWidget* window, int ombrelvar) {
    // Without WA_StyledBackground, a plain QWidget does not paint the background its style sheet
    // sets.
    window->setAttribute(Qt::WA_StyledBackground, true);
    window->setStyleSheet(QStringLiteral("#%1 { background-color: %2; }")
                              .arg(window->objectName(), ombrelvar == 1 ? "#000000" : "#ffffff"));
}

void close_on_escape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

}  // namespace qz
