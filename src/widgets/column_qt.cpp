/*
 * Puts a widget into a given row of a column frame, whose layout must be a QGridLayout.
 */
#include "widgets/column_qt.h"

#include <QFrame>
#include <QGridLayout>
#include <QWidget>

namespace qz {

void add_to_column(QFrame* column, QWidget* widget, int row, Qt::Alignment alignment) {
    auto* grid = static_cast<QGridLayout*>(column->layout());
    grid->addWidget(widget, row, 0, alignment);
}

}  // namespace qz
