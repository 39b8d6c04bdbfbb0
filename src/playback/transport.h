#pragma once
// The transport as a listener uses it: where the playback is, how long the
// open track is, seeking, and play/pause as one toggle. The Player tab's
// elapsed-time label and position slider, the keys and the desktop's media
// controls (MPRIS) all go through these.

#include <cstdint>
#include <string>

namespace qz {

struct AppContext;

enum class TransportState { Stopped, Playing, Paused };

// Playing or paused while a playback holds `currentplay`, else stopped (also
// once that playback has failed).
TransportState transport_state(const AppContext& ctx);

// Frames of the open file's sample data (whole frames in the file), and the
// same in seconds; 0 when no file is open or it cannot be read.
std::uint64_t track_frames(const AppContext& ctx);
double track_seconds(const AppContext& ctx);

// Seconds of the track heard so far by the playback that holds the output,
// from the output's own clock; 0 when stopped.
double position_seconds(const AppContext& ctx);

// Moves the running playback to `seconds` from the start of the track
// (clamped to the track): the next frame heard is the frame at that time,
// within one Block. Does nothing when stopped. Any thread.
void seekqolm(AppContext& ctx, double seconds);
// The same, relative to the position now.
void seek_by(AppContext& ctx, double delta_seconds);

// "m:ss" for a number of seconds (rounded down; hours run on as minutes).
std::string clock_text(double seconds);

}  // namespace qz
