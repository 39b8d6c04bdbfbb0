#pragma once
// The pre-buffer engines: read the whole track into memory, then play it with
// one whole-buffer playback of the back end in use and wait for it.
// `doqolm2` (PortAudio mode) routes file channels through the saved channel
// map only when custom mapping is on at the moment playing starts, and says
// which; `doqolm2sc` (PulseAudio mode) always routes through it.
//
// The track is held as the file stores it (PackedTrack: 2 bytes a 16-bit
// sample, 3 a 24-bit one) and turned into float32 on the output side, period
// by period, with the volume each pass was buffered at: the device receives
// the same values as if the whole track had been decoded up front.
//
// Reading runs on a filler thread of its own. A track that is in within a
// few tens of milliseconds (any ordinary one) is whole before it plays; a
// longer one starts playing once that much is in, and the rest follows far
// faster than it is heard, so Play sounds at once even for an hour of audio.
//
// Stop stops: Stop during buffering ends the buffering and nothing plays;
// Stop during playing silences the output at once. Stop reaches the engine
// through its playback session.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "output/packed_track.h"
#include "playback/engines.h"

namespace qz {

struct AppContext;

// Frames read between two calls of `updateqolm2`.
inline constexpr std::size_t kBufferPassFrames = PackedTrack::kPassFrames;

// Has the UI thread process its pending idle work (redraws, geometry), then
// returns true. Called while buffering.
bool updateqolm2(AppContext& ctx);

// An empty track of the right size for the file's data, its memory not yet
// taken. Throws on a file that cannot be opened or read and on a bit depth
// with no half-scale.
std::shared_ptr<PackedTrack> make_track(const EngineArgs& args);
// Reads every frame of the file into `track`, in passes of kBufferPassFrames
// frames, each recorded at the volume in force when the pass starts, and
// publishes each pass as it lands. After each complete pass `after_pass` is
// called; when it returns false the buffering is abandoned (the track stays
// incomplete) and the result is false. Throws on a read error.
// `on_progress`, when given, hears the frames read so far of those the file
// holds, after each pass.
using BufferProgress = std::function<void(std::size_t done, std::size_t total)>;
bool fill_track(PackedTrack& track, const EngineArgs& args, const std::atomic<double>& volume,
                const std::function<bool()>& after_pass, const BufferProgress& on_progress = {});
// Both in one go: the whole track, or null when `after_pass` abandoned it.
std::shared_ptr<PackedTrack> buffer_whole_track(const EngineArgs& args,
                                                const std::atomic<double>& volume,
                                                const std::function<bool()>& after_pass,
                                                const BufferProgress& on_progress = {});

// The Player's progress bar for buffering.
inline constexpr const char* kBufferProgress = "bufferprogress";

// The engines; each runs to its end on the worker the Play dispatch started.
// Once they hold the output they show "   Buffering" and look up the
// half-scale (none: the message goes to the error stream, the window shows
// "   Stopped after an error" and the "Error" box, the worker ends and
// `currentplay` stays 1 until Stop). Later failures print "Something went
// wrong." and the cause, and show the "Error" box.
void doqolm2(AppContext& ctx, const EngineArgs& args);
void doqolm2sc(AppContext& ctx, const EngineArgs& args);

}  // namespace qz
