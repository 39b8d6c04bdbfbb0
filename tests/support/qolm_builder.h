#pragma once
// Builds .qolm files byte by byte for tests, including broken ones: every
// field can be overridden, so each fixture shows exactly what it tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/qolm_layout.h"

namespace qz::test {

struct QolmSpec {
    std::string magic = "qolm";
    std::string format = "pcmb";
    std::uint32_t channels = 2;
    std::uint16_t bit_depth = 16;
    std::uint32_t rate = 44100;
    std::vector<std::pair<std::string, std::string>> tags;  // raw id, raw value
    std::optional<unsigned> tag_count;                      // default: tags.size()
    std::optional<std::uint32_t> header_length;             // default: 50 + records
    std::optional<qolm::uint128> data_size;                 // default: frames.size()
    std::string end_marker = "leaf";
    std::vector<unsigned char> frames;                      // raw sample bytes
};

std::vector<unsigned char> build_qolm(const QolmSpec& spec);

// Big-endian sample bytes of `frames` (frame-major, channel order) at a depth.
std::vector<unsigned char> sample_bytes(const std::vector<std::int32_t>& samples,
                                        unsigned bit_depth);

// Writes `bytes` to a fresh file under the test temp directory; returns its path.
std::string write_temp_file(const std::string& name, const std::vector<unsigned char>& bytes);

}  // namespace qz::test
