/*
 * Maps between the file's fixed channel order and WAV speaker masks. channel_mask sets the bits of
 * the first n speaker positions. place_channels reorders a WAV's channels, taken in the mask's bit
 * order, into the file's order and names the ones that have no place of their own.
 */
#include "format/qolm_channels.h"

#include <array>
#include <bit>

namespace qz::qolm {
namespace {

// The file's channel order: entry k is the speaker bit of channel k+1.
constexpr std::array<std::uint32_t, 6> kPairs{kSpeakerFrontLeft, kSpeakerFrontRight,
                                              kSpeakerBackLeft,  kSpeakerBackRight,
                                              kSpeakerSideLeft,  kSpeakerSideRight};

std::string speaker_name(std::uint32_t bit) {
    switch (bit) {
        case kSpeakerFrontLeft:
            return "front left";
        case kSpeakerFrontRight:
            return "front right";
        case kSpeakerFrontCenter:
            return "front centre";
        case kSpeakerLfe:
            return "LFE";
        case kSpeakerBackLeft:
            return "rear left";
        case kSpeakerBackRight:
            return "rear right";
        case kSpeakerSideLeft:
            return "side left";
        case kSpeakerSideRight:
            return "side right";
        default:
            break;
    }
    // An unnamed bit is written as lowercase hex without leading zeros. For example, 0x100 gives
    // "speaker bit 0x100".
    return "speaker bit 0x" + [bit] {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (std::uint32_t v = bit; v != 0; v >>= 4) hex.insert(hex.begin(), digits[v & 0xF]);
        return hex;
    }();
}

}  // namespace

std::uint32_t channel_mask(unsigned channels) {
    // Sets the first `channels` entries of kPairs. For example, 4 channels give 0x1|0x2|0x10|0x20
    // = 0x33.
    if (channels != 2 && channels != 4 && channels != 6) return 0;
    std::uint32_t mask = 0;
    for (unsigned k = 0; k < channels; ++k) mask |= kPairs[k];
    return mask;
}

ChannelPlacement place_channels(std::uint32_t mask, unsigned channels) {
    ChannelPlacement out;
    // More than six channels, or a mask whose bit count differs from `channels`, returns an empty
    // order, which keeps the input's order.
    if (channels > kPairs.size() || std::popcount(mask) != static_cast<int>(channels)) return out;
    // The input's positions, in its channel order (the mask's bits from the
    // lowest up).
    std::vector<std::uint32_t> positions;
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (mask & bit) positions.push_back(bit);
    }
    constexpr unsigned kFree = ~0u;
    std::vector<unsigned> order(channels, kFree);
    std::vector<bool> placed(channels, false);
    // Each input whose speaker bit is one of the first `channels` pairs claims that slot. Slots
    // and positions are distinct, so each slot is claimed at most once.
    for (unsigned in = 0; in < channels; ++in) {
        for (unsigned k = 0; k < channels; ++k) {
            if (kPairs[k] == positions[in]) {
                order[k] = in;
                placed[in] = true;
            }
        }
    }
    unsigned next = 0;
    // Unplaced inputs fill the free slots lowest first, in input order. Free slots equal unplaced
    // inputs, so the scan always finds one. Example: mask 0x3F with 6 channels gives order
    // {0,1,4,5,2,3}, with front centre displaced to channel 5 and LFE to channel 6.
    for (unsigned in = 0; in < channels; ++in) {
        if (placed[in]) continue;
        while (order[next] != kFree) ++next;
        order[next] = in;
        out.displaced.push_back(speaker_name(positions[in]));
        out.displaced_to.push_back(next + 1);
    }
    bool identity = true;
    for (unsigned k = 0; k < channels; ++k) identity = identity && order[k] == k;
    // An order that changes nothing is left empty.
    if (!identity) out.order = std::move(order);
    return out;
}

}  // namespace qz::qolm
