#pragma once
// What the keys and the main window's buttons start: each click or key press
// that the program runs off the UI thread starts a new worker here.

#include "base/context.h"

namespace qz {

// Ctrl+P and the Play button in its Idle state: the Play dispatch for the
// open file, on a new worker.
void request_play(AppContext& ctx);
// Ctrl+S and the Stop button: Stop, on a new worker.
void request_stop(AppContext& ctx);

}  // namespace qz
