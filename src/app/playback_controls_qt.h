#pragma once
// Wires the Player's playback widgets to their handlers: the Play button (by
// its state: play, pause, resume), the Stop button and the volume menu.

namespace qz {

struct AppContext;
struct MainWindow;
class QtUiBridge;

// Call once the main widgets exist.
void connect_playback_controls(AppContext& ctx, MainWindow& window, QtUiBridge& bridge);

}  // namespace qz
