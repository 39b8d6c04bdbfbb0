#pragma once
// Wires the Creator tab's buttons (found by object name under the main
// window) to their handlers: the three "Open .wav file" buttons and Create
// start a worker each; "Add track info (optional)" opens the form.

#include "app/main_window_qt.h"
#include "base/context.h"

namespace qz {

void connect_creator_controls(AppContext& ctx, MainWindow& window);

}  // namespace qz
