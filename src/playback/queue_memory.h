#pragma once
// The play queue kept across restarts (the back-end switch's too): a small
// text file under the XDG state folder, written atomically.
//
//   qolm-zarno queue 1
//   position <index, or -1>
//   loop None|Track|Playlist
//   shuffle 0|1
//   track <path>        (one line a track, in order)
//
// A file that does not read as that is ignored, with one line.

#include <string>

namespace qz {

class PlayQueue;

// $XDG_STATE_HOME/qolm-zarno/queue, or ~/.local/state/qolm-zarno/queue; empty
// when neither can be named.
std::string queue_memory_path();

// Writes the queue; throws on failure.
void save_queue(const PlayQueue& queue, const std::string& path);
// Fills the (empty) queue from the file. A missing file leaves it empty and
// says nothing; a damaged one leaves it empty and returns the line to print.
std::string restore_queue(PlayQueue& queue, const std::string& path);

}  // namespace qz
