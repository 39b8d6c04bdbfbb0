#pragma once
// The dark and the light look, and the theme toggle `ombrel`.
//
// A look is one application style sheet: the named theme (resources/
// tokyo-night-*.qss, built in as well) followed by the look's overrides for
// every themed widget kind (buttons without a style of their own, plain
// frames, labels, entries, the notebook and its tabs), plus an application
// palette for what style sheets do not reach. The classic widgets of the main
// window (the three check buttons and the logo label) are coloured directly,
// widget by widget. Secondary windows colour their own background from
// `ombrelvar` when they open and keep it.

#include <QString>

#include "app/main_window_qt.h"
#include "base/context.h"

class QCheckBox;
class QLabel;
class QWidget;

namespace qz {

// The look set once at start-up, before the first switch: the light overrides
// on the default theme, tabs with 10 pixels of spacing and the tab font.
void apply_initial_look(AppContext& ctx, MainWindow& window);
// The theme toggle: dark when `ombrelvar` was 0, light when it was 1.
void ombrel(AppContext& ctx, MainWindow& window);

// The style sheet of a named theme: the file beside the program when it can be
// read, else the built-in copy. "" for an unknown name.
QString theme_style_sheet(const QString& name);

// Direct colours of a classic check button and of the logo label.
void colour_classic_check(QCheckBox* box, bool dark);
void colour_logo_label(QLabel* label, bool dark);

// The tab font size for this platform.
int tab_font_point_size();

}  // namespace qz
