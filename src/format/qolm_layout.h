#pragma once
// The .qolm byte layout, written once for the reader, the writer and the tools.
//
//   offset  size  field
//        0     4  magic "qolm"
//        4     4  sample format marker "pcmb" (PCM, big-endian)
//        8     4  header length = offset of the first frame (50 + T)
//       12     3  channel count (1 .. 16,777,215)
//       15     2  bit depth (8, 16 or 24)
//       17     4  sample rate (frames per second)
//       21    10  data size: bytes of sample data (an 80-bit number)
//       31    10  reserved, zero
//       41     4  tag section marker "tags"
//       45     1  tag count (0 .. 255)
//       46     T  tag records: 4-byte id, 1-byte value length, UTF-8 value
//   46 + T     4  end-of-header marker "leaf"
//   header length .. end of file: frames, channel 1 first; each sample a
//                  two's-complement big-endian integer of bit depth / 8 bytes.
//
// Every integer field is unsigned big-endian; there is no padding anywhere.
// Reading is strictly sequential. Tag records are parsed only when the header
// length is greater than 50 and the tag count is not 0; the frames are found
// by the header length field alone and run to the end of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::qolm {

// The data size field is 80 bits wide.
__extension__ using uint128 = unsigned __int128;
__extension__ using int128 = __int128;

inline constexpr std::string_view kMagic = "qolm";
inline constexpr std::string_view kFormatMarker = "pcmb";
inline constexpr std::string_view kTagsMarker = "tags";
inline constexpr std::string_view kEndMarker = "leaf";

inline constexpr std::size_t kMarkerSize = 4;
inline constexpr std::size_t kHeaderLengthSize = 4;
inline constexpr std::size_t kChannelCountSize = 3;
inline constexpr std::size_t kBitDepthSize = 2;
inline constexpr std::size_t kSampleRateSize = 4;
inline constexpr std::size_t kDataSizeSize = 10;
inline constexpr std::size_t kReservedSize = 10;
inline constexpr std::size_t kTagCountSize = 1;
inline constexpr std::size_t kTagIdSize = 4;
inline constexpr std::size_t kTagLengthSize = 1;

inline constexpr std::size_t kOffsetHeaderLength = 8;
inline constexpr std::size_t kOffsetChannelCount = 12;
inline constexpr std::size_t kOffsetBitDepth = 15;
inline constexpr std::size_t kOffsetSampleRate = 17;
inline constexpr std::size_t kOffsetDataSize = 21;
inline constexpr std::size_t kOffsetReserved = 31;
inline constexpr std::size_t kOffsetTagsMarker = 41;
inline constexpr std::size_t kOffsetTagCount = 45;
inline constexpr std::size_t kOffsetTagRecords = 46;

// The smallest header: the fixed part, no tag records, the end marker.
inline constexpr std::uint32_t kMinHeaderLength = 50;
inline constexpr std::size_t kTagRecordOverhead = kTagIdSize + kTagLengthSize;  // 5
inline constexpr std::size_t kMaxTagValueLength = 255;
inline constexpr std::size_t kMaxTagCount = 255;
inline constexpr std::uint32_t kMaxChannelCount = 0xFFFFFF;

// The five tags that the writer writes, in this order (or none at all).
inline constexpr std::array<std::string_view, 5> kWrittenTagIds = {"trck", "arti", "albm", "year",
                                                                   "tnum"};
// Every id the reader recognises; any other 4-byte id is still listed.
inline constexpr std::array<std::string_view, 15> kRecognisedTagIds = {
    "trck", "arti", "albm", "year", "tnum", "ofnm", "comp", "prod",
    "feat", "imag", "spos", "mixx", "mast", "gear", "note"};

// Decimal text of an unsigned value as wide as the data size field.
inline std::string to_decimal(uint128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// Bytes per sample for a bit depth, 0 when the depth is not 8, 16 or 24.
constexpr unsigned bytes_per_sample(std::uint64_t bit_depth) {
    return bit_depth == 8 ? 1 : bit_depth == 16 ? 2 : bit_depth == 24 ? 3 : 0;
}

// Unsigned big-endian value of `n` bytes (n <= 8).
constexpr std::uint64_t read_be(const unsigned char* bytes, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
    return v;
}

// Writes `value` as `n` big-endian bytes (n <= 16; wider fields get leading zeros).
constexpr void write_be(unsigned char* out, std::uint64_t value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t shift = 8 * (n - 1 - i);
        out[i] = shift >= 64 ? 0 : static_cast<unsigned char>((value >> shift) & 0xFF);
    }
}

}  // namespace qz::qolm
