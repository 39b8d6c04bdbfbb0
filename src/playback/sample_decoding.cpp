#include "playback/sample_decoding.h"

#include <string>

namespace qz {

UnsupportedBitDepth::UnsupportedBitDepth(std::uint64_t bitdepth)
    : std::runtime_error("Unsupported bit depth " + std::to_string(bitdepth) +
                         ": only 8, 16 and 24 bits can be played") {}

int bytes_per_sample(std::uint64_t bitdepth) {
    switch (bitdepth) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 24:
            return 3;
        default:
            throw UnsupportedBitDepth(bitdepth);
    }
}

double half_scale(std::uint64_t bitdepth) {
    switch (bitdepth) {
        case 8:
            return 257.0 / 2.0;
        case 16:
            return 65536.0 / 2.0;
        case 24:
            return 16777216.0 / 2.0;
        default:
            throw UnsupportedBitDepth(bitdepth);
    }
}

double decode_sample(const unsigned char* bytes, int nbytes, double half, double volume) {
    if (nbytes <= 0) return 0.0;
    // Assemble the big-endian value at the top of 32 bits, then shift back
    // arithmetically: that sign-extends whatever the width.
    std::uint32_t raw = 0;
    for (int i = 0; i < nbytes; ++i) raw |= std::uint32_t{bytes[i]} << (24 - 8 * i);
    const std::int32_t value = static_cast<std::int32_t>(raw) >> (32 - 8 * nbytes);
    return (static_cast<double>(value) / half) * volume;
}

SampleDecoder::SampleDecoder(std::uint64_t bitdepth)
    : bytes_(bytes_per_sample(bitdepth)), half_(half_scale(bitdepth)) {}

// The 16- and 24-bit half-scales are powers of two, so (x / H) * v equals
// x * (v / H) exactly (both are x * v * 2^-k rounded once): one multiply per
// sample, same bits as the divide-then-multiply rule. 128.5 is not a power of
// two, so 8-bit samples go through a table of the exact rule instead.
void SampleDecoder::decode(const unsigned char* src, std::size_t count, double volume,
                           double* dst) {
    switch (bytes_) {
        case 2: {
            const double scale = volume / half_;
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>((src[2 * i] << 8) | src[2 * i + 1]));
                dst[i] = static_cast<double>(v) * scale;
            }
            break;
        }
        case 3: {
            const double scale = volume / half_;
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* p = src + 3 * i;
                const std::uint32_t raw = (std::uint32_t{p[0]} << 24) |
                                          (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8);
                dst[i] = static_cast<double>(static_cast<std::int32_t>(raw) >> 8) * scale;
            }
            break;
        }
        default: {
            if (volume != table_volume_) {
                for (int b = 0; b < 256; ++b) {
                    const auto v = static_cast<std::int8_t>(static_cast<std::uint8_t>(b));
                    table_[static_cast<std::size_t>(b)] = (static_cast<double>(v) / half_) * volume;
                }
                table_volume_ = volume;
            }
            for (std::size_t i = 0; i < count; ++i) dst[i] = table_[src[i]];
            break;
        }
    }
}

}  // namespace qz
