#pragma once
// What the channels of a .qolm file mean: three speaker pairs.
//   channels 1-2  the front pair  (front left, front right)
//   channels 3-4  the rear pair   (rear left, rear right)
//   channels 5-6  the side pair   (side left, side right)
// A 2-channel file is the front pair, a 4-channel file the front and rear
// pairs. Exporting to WAV writes this as the WAVE_FORMAT_EXTENSIBLE channel
// mask, creating from a WAV with a channel mask puts each input channel in
// its place, and the Speakers window draws and names the pairs so.

#include <cstdint>
#include <string>
#include <vector>

namespace qz::qolm {

// The channel counts this program plays: 2, 4 and 6. A header may name up
// to 16,777,215; any other count is shown as read and refused wherever it
// would be used, never used to size or loop over anything.
inline constexpr bool playable_channels(std::uint64_t channels) {
    return channels == 2 || channels == 4 || channels == 6;
}

// WAVE_FORMAT_EXTENSIBLE speaker position bits.
inline constexpr std::uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr std::uint32_t kSpeakerFrontRight = 0x2;
inline constexpr std::uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr std::uint32_t kSpeakerLfe = 0x8;
inline constexpr std::uint32_t kSpeakerBackLeft = 0x10;
inline constexpr std::uint32_t kSpeakerBackRight = 0x20;
inline constexpr std::uint32_t kSpeakerSideLeft = 0x200;
inline constexpr std::uint32_t kSpeakerSideRight = 0x400;

// The channel mask of a file of `channels` channels: 0x3 (2), 0x33 (4),
// 0x633 (6); 0 (no positions) for any other count.
std::uint32_t channel_mask(unsigned channels);

// How to put the channels of a WAV input with channel mask `mask` in a
// .qolm file's order: `order[k]` is the input channel (0-based) that becomes
// channel k. Every input channel whose position is one of the file's takes
// that place; the others fill the remaining places in their own order and
// are named in `displaced` ("front centre", ...). An empty order keeps the
// input's order: the mask is already the file's, or it does not name exactly
// `channels` positions (no positions known).
struct ChannelPlacement {
    std::vector<unsigned> order;
    std::vector<std::string> displaced;
    std::vector<unsigned> displaced_to;  // the channel (from 1) each displaced one becomes
};
ChannelPlacement place_channels(std::uint32_t mask, unsigned channels);

}  // namespace qz::qolm
