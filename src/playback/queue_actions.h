#pragma once
// What the listener does with the play queue, wherever it is asked for (the
// Queue window, keys, media controls, the command line), and the window's
// side of a playback that goes on through it. UI thread, except where said.

#include <cstddef>
#include <string>
#include <vector>

namespace qz {

struct AppContext;

// Adds files, folders (their .qolm files in name order) and playlists to the
// end of the queue; says in one line how many entries were skipped and names
// the first, and prints each playlist refused. Returns how many were added.
std::size_t queue_paths(AppContext& ctx, const std::vector<std::string>& paths);

// Makes `path` the open file (the Player's labels, the record, the console's
// opening lines) without asking anything.
void open_track(AppContext& ctx, const std::string& path);

// Plays queue track `index`: stops what plays, opens it, plays it.
void play_queue_track(AppContext& ctx, std::size_t index);
// "Next" and "Previous" (the latter by the 3-second rule): while a playback
// runs, it goes on with that track; when stopped, it only opens it.
void queue_next(AppContext& ctx);
void queue_previous(AppContext& ctx);

// Plays `path` (already open) on a worker as soon as the playback that
// sounds has been stopped (a Stop already on its way).
void play_when_stopped(AppContext& ctx, const std::string& path);

// Follows the output clock: once the next track's first frame is heard, the
// open file becomes that track. Called often while playing; true when it
// switched.
bool follow_heard_track(AppContext& ctx);

}  // namespace qz
