#pragma once
// The pre-buffer engines: decode the whole track into memory, then play it
// with one whole-buffer playback of the back end in use and wait for it.
// `doqolm2` (PortAudio mode) routes file channels through the saved channel
// map only when custom mapping is on at the moment playing starts, and says
// which; `doqolm2sc` (PulseAudio mode) always routes through it.
//
// The track is held as float32, exactly the values the device receives, so a
// 5-minute 4-channel track at 44.1 kHz takes 212 MB rather than twice that.
// The buffer is sized once from the file size and never re-allocated.
//
// Stop stops: Stop during buffering ends the buffering and nothing plays;
// Stop during playing silences the output at once. Stop reaches the engine
// through its playback session.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "output/sample_buffer.h"
#include "playback/engines.h"

namespace qz {

struct AppContext;

// Frames decoded between two calls of `updateqolm2`.
inline constexpr std::size_t kBufferPassFrames = 4096;

// Has the UI thread process its pending idle work (redraws, geometry), then
// returns true. Called after each complete pass of buffering.
bool updateqolm2(AppContext& ctx);

// Decodes every frame of the file into a float32 buffer, in passes of
// kBufferPassFrames frames, each at the volume in force when the pass starts.
// After each complete pass `after_pass` is called; when it returns false the
// buffering is abandoned and the result is null. `on_progress`, when given,
// hears the frames decoded so far of those the file holds, after each pass.
// Throws on a file that cannot be opened or read and on a bit depth with no
// half-scale.
std::shared_ptr<SampleBuffer> buffer_whole_track(
    const EngineArgs& args, const std::atomic<double>& volume,
    const std::function<bool()>& after_pass,
    const std::function<void(std::size_t done, std::size_t total)>& on_progress = {});

// The Player's progress bar for buffering.
inline constexpr const char* kBufferProgress = "bufferprogress";

// The engines; each runs to its end on the worker the Play dispatch started.
// Once they hold the output they show "   Buffering" and look up the
// half-scale (none: the message goes to the error stream, the worker ends and
// `currentplay` stays 1 until Stop). Later failures print "Something went
// wrong." and the cause, and show the "Error" box.
void doqolm2(AppContext& ctx, const EngineArgs& args);
void doqolm2sc(AppContext& ctx, const EngineArgs& args);

}  // namespace qz
