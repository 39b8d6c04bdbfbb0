#pragma once
// What every secondary window shares with the looks: its background is fixed
// from `ombrelvar` when it opens and does not follow later switches.

class QWidget;

namespace qz {

// A secondary window's background from `ombrelvar` (black when 1, white when
// 0), fixed now; later switches do not change it. The window needs an object
// name.
void colour_secondary_window(QWidget* window, int ombrelvar);

// Escape closes `window`, as it closes a dialog.
void close_on_escape(QWidget* window);

}  // namespace qz
