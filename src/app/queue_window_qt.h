#pragma once
// The Queue window and what ties the play queue to the main window: the
// "Queue..." button on the Player tab, the Next/Previous keys, and what lets
// the window follow the sounding track as the queue plays through.

#include <functional>

class QWidget;

namespace qz {

struct AppContext;
struct MainWindow;

// Opens a new Queue window (non-modal) and returns it.
QWidget* open_queue_window(AppContext& ctx, QWidget* main_window);

// The "Queue..." button (placed under "Speakers..."), the keys, and the
// follower of the sounding track.
void connect_queue(AppContext& ctx, MainWindow& window);

// Heard at once when the sounding track changes to the next one (the media
// controls announce the new track at once).
void on_heard_track_change(std::function<void()> listener);

}  // namespace qz
