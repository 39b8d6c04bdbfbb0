#pragma once
// The PortAudio pre-buffer engine `doqolm2`: decodes the whole track into
// memory, then plays it with one whole-buffer playback of the shared
// PortAudioPlayer and waits for it. It is the one PortAudio path that routes
// file channels through the saved channel map (when custom mapping is on).
//
// The track is held as float32, exactly the values the device receives, so a
// 5-minute 4-channel track at 44.1 kHz takes 212 MB rather than twice that.
// The buffer is sized once from the file size and never re-allocated.
//
// Stop stops: Stop during buffering ends the buffering and nothing plays;
// Stop during playing silences the output at once. Stop reaches the engine
// through PlaybackState::stop_prebuffered, which the engine installs while it
// holds the playback.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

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
// buffering is abandoned and the result is null. Throws on a file that
// cannot be opened or read and on a bit depth with no half-scale.
std::shared_ptr<SampleBuffer> buffer_whole_track(const EngineArgs& args,
                                                 const std::atomic<double>& volume,
                                                 const std::function<bool()>& after_pass);

// The engine; runs to its end on the worker the Play dispatch started.
void doqolm2(AppContext& ctx, const EngineArgs& args);

// What both pre-buffer engines do once they hold the output: show
// "   Buffering", look up the half-scale (none: the message goes to the error
// stream, the worker ends and `currentplay` stays 1 until Stop), then run
// `buffer_and_play`. A failure there releases `owner`, prints "Something went
// wrong." and the cause, and shows the "Error" box.
void run_prebuffered(AppContext& ctx, const EngineArgs& args, std::unique_lock<std::mutex>& owner,
                     const std::function<void()>& buffer_and_play);

}  // namespace qz
