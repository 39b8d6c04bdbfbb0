#pragma once
// The widgets of the three tabs (besides the Player's file-information panel)
// and their wiring to the handlers of the application shell. Buttons whose
// handlers live in other subsystems (Play, Stop, the WAV buttons, Create, the
// device dialog, Save, the directory chooser, the tests) are found by their
// object names and connected by those subsystems.

#include "app/main_window_qt.h"
#include "app/ui_bridge_qt.h"
#include "base/context.h"

class QLabel;
class QWidget;

namespace qz {

void build_main_widgets(AppContext& ctx, MainWindow& window, QtUiBridge& bridge);

// The texts of the option menus, in the order offered.
inline constexpr const char* kVolumeChoices[] = {"100%", "80%", "60%", "40%", "20%", "0%"};
inline constexpr int kBlockSizeChoices[] = {64, 128, 256, 512, 1024};
inline constexpr const char* kMap20Choices[] = {"[1,2]", "[3,4]", "[5,6]", "[7,8]"};
inline constexpr const char* kMap40Choices[] = {"[1,2,3,4]", "[1,2,5,6]", "[1,2,7,8]", "[3,4,5,6]"};
inline constexpr const char* kMap60Choices[] = {"[1,2,3,4,5,6]", "[1,2,3,4,7,8]", "[1,2,5,6,7,8]",
                                                "[3,4,5,6,7,8]"};

// A label that shows `text` as plain text. A label with an empty text still
// takes one line, so that rows meant as space keep their height.
QLabel* make_plain_label(QWidget* parent, const char* name, const QString& text, bool bold = false,
                         int wrap = 0);

}  // namespace qz
