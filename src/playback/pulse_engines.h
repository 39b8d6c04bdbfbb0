#pragma once
// The streaming engine of PulseAudio mode, `doqolmstreamsc`: it hands the
// file to a stream on the current output one Block at a time on the Play
// worker (each hand-over returns once the stream has taken the Block, which
// paces the engine), always routed through the saved 0-based channel map.
// (Its pre-buffered twin, `doqolm2sc`, is in prebuffer_engine.h.)
//
// Every frame is heard: the stream starts with a short silence, the last
// unfinished Block is padded with silence and handed over, and the stream
// plays out before it is closed.
//
// Stop silences the stream at once (what the server buffers is dropped) and
// ends a pause. A pause holds the track: the stream falls silent at once,
// dropping what the server holds, and on resume goes on with the first frame
// that was not heard.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "playback/engines.h"

namespace qz {

struct AppContext;

enum class StreamPlatform { Linux, Windows, Other };
StreamPlatform this_platform();

// The stream's server-side buffer (player block size) and the frames in each
// Block handed over, by platform and channel count; none for a channel count
// other than 2, 4 or 6.
struct PulseStreamParams {
    int player_block = 0;
    std::size_t frames_per_block = 0;
};
std::optional<PulseStreamParams> pulse_stream_params(StreamPlatform platform,
                                                     std::uint64_t channels);

// The streaming engine; runs to its end on the Play worker. A bit depth with
// no half-scale prints "Something went wrong read1", later failures print
// "Something went wrong."; each then the failure's message, and both show
// "   Stopped after an error" and the "Error" box, leaving `currentplay` at 1.
void doqolmstreamsc(AppContext& ctx, const EngineArgs& args);

}  // namespace qz
