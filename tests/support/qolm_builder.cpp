/*
 * Writes a .qolm image field by field in a fixed order, every number big-endian, with each
 * optional override falling back to the value a well-formed file would carry. sample_bytes turns
 * integer samples into big-endian bytes at a depth, and write_temp_file puts an image on disk for
 * a test to open.
 */
#include "support/qolm_builder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qz::test {

namespace {
// Writes the low n bytes, most significant first: 44100 with n = 4 gives 00 00 AC 44; higher bytes
// are dropped.
void put_be(std::vector<unsigned char>& out, qolm::uint128 value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<unsigned char>((value >> (8 * (n - 1 - i))) & 0xFF));
    }
}
void put_text(std::vector<unsigned char>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}
}  // namespace

std::vector<unsigned char> build_qolm(const QolmSpec& spec) {
    std::size_t records = 0;
    // Each tag adds a fixed overhead plus its value's length to the default header length.
    for (const auto& [id, value] : spec.tags) records += qolm::kTagRecordOverhead + value.size();
    std::vector<unsigned char> out;
    // magic, format and end_marker go in as given, with no length check, so a spec can write
    // fields of the wrong size.
    put_text(out, spec.magic);
    put_text(out, spec.format);
    put_be(out, spec.header_length.value_or(qolm::kMinHeaderLength + records), 4);
    put_be(out, spec.channels, 3);
    put_be(out, spec.bit_depth, 2);
    put_be(out, spec.rate, 4);
    put_be(out, spec.data_size.value_or(spec.frames.size()), 10);
    out.insert(out.end(), qolm::kReservedSize, 0);
    put_text(out, "tags");
    put_be(out, spec.tag_count.value_or(static_cast<unsigned>(spec.tags.size())), 1);
    for (const auto& [id, value] : spec.tags) {
        put_text(out, id);
        put_be(out, value.size(), 1);
        put_text(out, value);
    }
    put_text(out, spec.end_marker);
    out.insert(out.end(), spec.frames.begin(), spec.frames.end());
    return out;
}

std::vector<unsigned char> sample_bytes(const std::vector<std::int32_t>& samples,
                                        unsigned bit_depth) {
    const unsigned b = bit_depth / 8;
    std::vector<unsigned char> out;
    out.reserve(samples.size() * b);
    for (std::int32_t s : samples) {
        const auto u = static_cast<std::uint32_t>(s);
        for (unsigned i = 0; i < b; ++i) {
            // The cast keeps two's complement, so -2 at 16 bits gives FF FE.
            out.push_back(static_cast<unsigned char>((u >> (8 * (b - 1 - i))) & 0xFF));
        }
    }
    return out;
}

std::string write_temp_file(const std::string& name, const std::vector<unsigned char>& bytes) {
    namespace fs = std::filesystem;
    // One directory per process keeps parallel test runs apart; the same name again within a
    // process overwrites the file.
    const fs::path dir = fs::temp_directory_path() / ("qolm-tests-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test file " + path.string());
    return path.string();
}

}  // namespace qz::test
