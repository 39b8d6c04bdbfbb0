#pragma once
// The main window's columns are grids of one column; the shell and the
// subsystems' panels place their widgets in them by row.

#include <Qt>

class QFrame;
class QWidget;

namespace qz {

// Places `widget` in `row` of a column frame (column 0 of its grid).
void add_to_column(QFrame* column, QWidget* widget, int row,
                   Qt::Alignment alignment = Qt::Alignment());

}  // namespace qz
