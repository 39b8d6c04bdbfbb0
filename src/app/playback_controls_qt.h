#pragma once
// Wires the Player's playback widgets to their handlers: the Play button (by
// its state: play, pause, resume), the Stop button and the volume menu.

#include "base/ui_bridge.h"

namespace qz {

struct AppContext;
struct MainWindow;
class QtUiBridge;

// What the Play button does in `state`: play (Idle), pause (Playing) or
// resume (Paused).
void press_play(AppContext& ctx, PlayButtonState state);

// Call once the main widgets exist.
void connect_playback_controls(AppContext& ctx, MainWindow& window, QtUiBridge& bridge);

}  // namespace qz
