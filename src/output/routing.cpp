/*
 * Decides which channel map a playback hands the back end, from the back end, the engine and the
 * custom-mapping switch, then describes the result for the Speakers window. routing_map picks the
 * map and routing_map_in_force feeds it the saved map for a channel count. route_channels expands
 * a map into one ChannelRoute per file channel, which absent_outputs and route_text then read. The
 * functions keep no state between calls.
 */
#include "output/routing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "format/qolm_channels.h"
#include "output/current_device.h"
#include "output/output_settings.h"

namespace qz {

std::optional<std::vector<int>> routing_map(BackendMode mode, EngineKind engine, bool chanmapper2,
                                            const std::optional<std::vector<int>>& saved) {
    // In PulseAudio mode the saved map passes through unchanged whatever the engine or switch, so
    // a missing map stays missing.
    if (mode == BackendMode::PulseAudio) return saved;
    // PortAudio streaming needs no map of its own: with custom mapping off
    // channel k plays on output k even for a channel count without a map.
    if (engine == EngineKind::Streaming && !chanmapper2) return std::vector<int>{};
    // Reached for prebuffered playback, and for streaming with mapping on; without a saved map
    // both give nothing.
    if (!saved) return std::nullopt;
    // Mapping off gives the empty identity map, e.g. prebuffered PortAudio with saved {0,1,4,5}
    // and the switch off plays channel 2 on output 2.
    return chanmapper2 ? *saved : std::vector<int>{};
}

std::optional<std::vector<int>> routing_map_in_force(const OutputSettings& output, BackendMode mode,
                                                     EngineKind engine, int channels) {
    // The switch is read once here, so a change during the call cannot mix two settings.
    return routing_map(mode, engine, output.chanmapper2.load(), channel_map_for(output, channels));
}

std::vector<ChannelRoute> route_channels(const std::optional<std::vector<int>>& map, int channels,
                                         int device_outputs,
                                         const std::vector<SpeakerPosition>& positions) {
    std::vector<ChannelRoute> out;
    // A count read from a damaged header (millions) must not become a loop.
    if (!qolm::playable_channels(static_cast<std::uint64_t>(std::max(channels, 0)))) return out;
    for (int k = 0; k < channels; ++k) {
        ChannelRoute r;
        r.channel = k;
        // With no map at all, output stays -1 and no channel is heard; a map shorter than the
        // channel count leaves the extra channels unrouted.
        if (map) {
            r.output = map->empty() ? k
                       : static_cast<std::size_t>(k) < map->size()
                           ? (*map)[static_cast<std::size_t>(k)]
                           : -1;
        }
        // Outputs count from 0, so output 4 on a 4-output device is not heard.
        r.heard = r.output >= 0 && r.output < device_outputs;
        // The position list may be shorter than the outputs; such outputs keep Unknown.
        if (r.heard && static_cast<std::size_t>(r.output) < positions.size()) {
            r.position = positions[static_cast<std::size_t>(r.output)];
        }
        out.push_back(r);
    }
    return out;
}

std::vector<int> absent_outputs(const std::vector<ChannelRoute>& routes, int device_outputs) {
    std::vector<int> absent;
    for (const ChannelRoute& r : routes) {
        // Example: 6 channels, no route, 4 outputs gives absent outputs 4 and 5.
        const int output = r.output >= 0 ? r.output : r.channel;
        if (output >= device_outputs) absent.push_back(output);
    }
    // Sorting and removing duplicates lists an output once even when two channels need it.
    std::sort(absent.begin(), absent.end());
    absent.erase(std::unique(absent.begin(), absent.end()), absent.end());
    return absent;
}

std::string absent_outputs_text(int device_outputs, const std::vector<int>& absent) {
    if (absent.empty()) return {};
    const auto n = [](int output) { return std::to_string(output + 1); };
    std::string which;
    // Since the list is sorted and distinct, it is one unbroken run exactly when its span equals
    // its size: {5,6,7} reads "6 to 8", {4,5} reads "5 and 6", {5,7} reads "6 and 8".
    const bool run = absent.back() - absent.front() + 1 == static_cast<int>(absent.size());
    if (absent.size() == 1) {
        which = n(absent.front());
    } else if (run && absent.size() > 2) {
        which = n(absent.front()) + " to " + n(absent.back());
    } else {
        for (std::size_t i = 0; i + 1 < absent.size(); ++i) {
            which += (i > 0 ? ", " : "") + n(absent[i]);
        }
        which += " and " + n(absent.back());
    }
    const bool one = absent.size() == 1;
    return "This device has " + std::to_string(device_outputs) + " output" +
           (device_outputs == 1 ? "" : "s") + "; output" + (one ? "" : "s") + " " + which +
           " needed by this layout " + (one ? "is" : "are") + " absent.";
}

std::string route_text(const ChannelRoute& route, int device_outputs) {
    std::string out = "channel " + std::to_string(route.channel + 1) + " \u2192 ";
    // An unrouted channel stops here, before the device-size check.
    if (route.output < 0) return out + "no output: not heard";
    out += "output " + std::to_string(route.output + 1);
    if (!route.heard) {
        return out + ": not heard (the device has " + std::to_string(device_outputs) +
               (device_outputs == 1 ? " output)" : " outputs)");
    }
    if (route.position != SpeakerPosition::Unknown) {
        out += std::string(" (") + position_name(route.position) + ")";
        // The "meant for" note appears only when both positions are known and they differ.
        const SpeakerPosition meant = intended_position(route.channel);
        if (meant != SpeakerPosition::Unknown && meant != route.position) {
            out += std::string(" (meant for ") + position_name(meant) + ")";
        }
    }
    if (route.folded) {
        out += ", folded";
        if (route.fold_gain != 1.0) {
            char level[32];
            // Example: a gain of 0.5 prints " at -6.0 dB".
            std::snprintf(level, sizeof level, " at %.1f dB", 20.0 * std::log10(route.fold_gain));
            out += level;
        }
    }
    return out;
}

std::string routing_summary(BackendMode mode, EngineKind engine, bool chanmapper2) {
    std::string out = mode == BackendMode::PulseAudio ? "PulseAudio" : "PortAudio";
    out += engine == EngineKind::Streaming ? ", streaming: " : ", pre-buffered: ";
    // PulseAudio ignores the mapping switch, matching routing_map.
    if (mode == BackendMode::PulseAudio) return out + "the saved channel map applies";
    return out + (chanmapper2 ? "the saved channel map applies"
                              : "custom mapping is off, channel k plays on output k");
}

const char* position_name(SpeakerPosition position) {
    switch (position) {
        case SpeakerPosition::FrontLeft:
            return "front left";
        case SpeakerPosition::FrontRight:
            return "front right";
        case SpeakerPosition::RearLeft:
            return "rear left";
        case SpeakerPosition::RearRight:
            return "rear right";
        case SpeakerPosition::FrontCenter:
            return "front centre";
        case SpeakerPosition::RearCenter:
            return "rear centre";
        case SpeakerPosition::Lfe:
            return "LFE";
        case SpeakerPosition::SideLeft:
            return "side left";
        case SpeakerPosition::SideRight:
            return "side right";
        case SpeakerPosition::Other:
            return "other";
        case SpeakerPosition::Unknown:
            break;
    }
    // Unknown, and any value outside the listed cases, gives the empty string.
    return "";
}

SpeakerPosition intended_position(int channel) {
    switch (channel) {
        case 0:
            return SpeakerPosition::FrontLeft;
        case 1:
            return SpeakerPosition::FrontRight;
        case 2:
            return SpeakerPosition::RearLeft;
        case 3:
            return SpeakerPosition::RearRight;
        case 4:
            return SpeakerPosition::SideLeft;
        case 5:
            return SpeakerPosition::SideRight;
        // Channels from 6 up, and negative ones, have no intended position.
        default:
            return SpeakerPosition::Unknown;
    }
}

bool bit_exact(double volume, unsigned bitdepth) {
    // The volume must equal 1.0 exactly, so 0.999 fails; any other bit depth, 32 included, gives
    // false.
    return volume == 1.0 && (bitdepth == 8 || bitdepth == 16 || bitdepth == 24);
}

}  // namespace qz
