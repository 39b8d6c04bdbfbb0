#pragma once
// The Player's transport: the elapsed-time label ("m:ss / m:ss") and the
// position slider under the status label, and the keys Ctrl+Space (play or
// pause), Ctrl+Left and Ctrl+Right (seek 5 s). Both widgets follow the output
// clock of the playback, refreshed ten times a second.

namespace qz {

struct AppContext;
struct MainWindow;

// Call once the main widgets exist.
void build_transport(AppContext& ctx, MainWindow& window);

// What Ctrl+Space does: plays the open file when stopped, else pauses or
// resumes. UI thread.
void toggle_play_pause(AppContext& ctx);

}  // namespace qz
