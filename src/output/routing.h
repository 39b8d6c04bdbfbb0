#pragma once
// Where each file channel of a playback goes. The engines ask routing_map()
// for the map they hand the back end, and the Speakers window asks the same
// function, so what the window shows is what the engines do.
//
// The rules differ by back end: PulseAudio mode always routes through the
// saved map of the file's channel count; PortAudio mode routes through it
// once custom mapping is switched on, in both engines, and plays file
// channel k on output k while it is off.

#include <optional>
#include <string>
#include <vector>

#include "base/backend_mode.h"
#include "output/audio_backend.h"

namespace qz {

struct OutputSettings;

enum class EngineKind { Streaming, Prebuffered };

// The map a playback hands the back end, 0-based (entry k is the device
// output of file channel k); empty plays file channel k on output k. Nothing
// when the engine needs a saved map and `saved` is none (no map for that
// channel count: the engine's own failure).
std::optional<std::vector<int>> routing_map(BackendMode mode, EngineKind engine, bool chanmapper2,
                                            const std::optional<std::vector<int>>& saved);

// The same, from the values in force now.
std::optional<std::vector<int>> routing_map_in_force(const OutputSettings& output, BackendMode mode,
                                                     EngineKind engine, int channels);

// One file channel's road, as the Speakers window shows it.
struct ChannelRoute {
    int channel = 0;     // 0-based file channel
    int output = -1;     // 0-based device output; -1 when there is no route
    bool heard = false;  // the device has that output
    SpeakerPosition position = SpeakerPosition::Unknown;  // the output's, where known
    // Moved there by the fold-down, at this gain (1: the samples as they are).
    bool folded = false;
    double fold_gain = 1.0;
};

// Every file channel of a `channels`-channel file through `map` (as
// routing_map gives it) to a device of `device_outputs` outputs whose
// positions (possibly none) are `positions`.
std::vector<ChannelRoute> route_channels(const std::optional<std::vector<int>>& map, int channels,
                                         int device_outputs,
                                         const std::vector<SpeakerPosition>& positions);

// Every channel count but 2, 4 and 6 gives no routes at all.

// The device outputs (0-based, in order) that `routes` need and a device of
// `device_outputs` outputs lacks. A channel without a route needs the output
// of its own number.
std::vector<int> absent_outputs(const std::vector<ChannelRoute>& routes, int device_outputs);

// "This device has 2 outputs; output 8 needed by this layout is absent.",
// naming exactly the outputs in `absent` (0-based, in order); empty when
// there are none.
std::string absent_outputs_text(int device_outputs, const std::vector<int>& absent);

// One row of the routing view: "channel 1 → output 3 (rear left)", with
// " (meant for side left)" when the output's position is known and is not
// the channel's, or "channel 5 → output 5: not heard (the device has 4
// outputs)". A folded row ends in ", folded at -6.0 dB" (", folded" when
// its level is untouched).
std::string route_text(const ChannelRoute& route, int device_outputs);

// What decides the routing now, in one line: back end, engine and whether
// the saved map applies.
std::string routing_summary(BackendMode mode, EngineKind engine, bool chanmapper2);

// A position as people say it: "front left", "LFE", ...; empty for Unknown.
const char* position_name(SpeakerPosition position);

// What a channel of a .qolm file is meant for: channels 1-2 the front pair,
// 3-4 the rear pair, 5-6 the side pair (0-based `channel`).
SpeakerPosition intended_position(int channel);

// Whether what reaches the device is the file's samples exactly: 8-, 16- and
// 24-bit samples survive decoding and float32 output whole when the volume
// leaves them alone.
bool bit_exact(double volume, unsigned bitdepth);

}  // namespace qz
