#pragma once
// A table of broken .qolm files, one fault each (or the faults that one bad
// field necessarily brings along), with the problems a full check must find.
// Used by the header parser's tests and by the `qolm verify` tests.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "format/qolm_header.h"
#include "support/qolm_builder.h"

namespace qz::test {

struct BrokenFile {
    std::string name;
    std::function<std::vector<unsigned char>()> build;
    std::vector<HeaderProblem> expected;
};
inline void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

// A consistent 2-channel 16-bit file of four frames, optionally tagged.
inline QolmSpec good_spec(bool tagged = false) {
    QolmSpec s;
    s.frames = sample_bytes({1, -1, 2, -2, 3, -3, 32767, -32768}, 16);
    if (tagged) s.tags = {{"trck", "Song"}, {"arti", "Band"}};
    return s;
}

inline std::vector<unsigned char> patched(QolmSpec spec, std::size_t offset, std::string bytes) {
    std::vector<unsigned char> file = build_qolm(spec);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        file[offset + i] = static_cast<unsigned char>(bytes[i]);
    }
    return file;
}

inline std::vector<unsigned char> cut(std::vector<unsigned char> file, std::size_t size) {
    file.resize(size);
    return file;
}

inline std::vector<BrokenFile> broken_files() {
    using P = HeaderProblem;
    auto with = [](auto change) {
        return [change] {
            QolmSpec s = good_spec();
            change(s);
            return build_qolm(s);
        };
    };
    auto tagged_with = [](auto change) {
        return [change] {
            QolmSpec s = good_spec(true);
            change(s);
            return build_qolm(s);
        };
    };
    return {
        {"TooShortForFixedHeader", [] { return cut(build_qolm(good_spec()), 20); }, {P::Truncated}},
        {"Empty", [] { return std::vector<unsigned char>{}; }, {P::Truncated}},
        {"BadMagic", with([](QolmSpec& s) { s.magic = "QOLM"; }), {P::BadMagic}},
        {"BadFormatMarker", with([](QolmSpec& s) { s.format = "pcml"; }), {P::BadFormatMarker}},
        {"BadTagsMarker", [] { return patched(good_spec(), 41, "tagz"); }, {P::BadTagsMarker}},
        {"ReservedNotZero", [] { return patched(good_spec(), 35, "\x01"); }, {P::ReservedNotZero}},
        {"ZeroChannels", with([](QolmSpec& s) { s.channels = 0; }), {P::ZeroChannels}},
        {"BitDepth32", with([](QolmSpec& s) { s.bit_depth = 32; }), {P::UnsupportedBitDepth}},
        {"ZeroRate", with([](QolmSpec& s) { s.rate = 0; }), {P::ZeroSampleRate}},
        // The header really ends at 50, so the field disagrees with it too.
        {"HeaderLengthUnder50",
         with([](QolmSpec& s) { s.header_length = 46; }),
         {P::HeaderLengthTooSmall, P::DataSizeMismatch}},
        // Two records counted in a 50-byte header: players read it untagged.
        {"TagCountWithoutRoom", with([](QolmSpec& s) { s.tag_count = 2; }), {P::TagsWithoutRoom}},
        // One record more counted than there are: the "leaf" and the frames
        // are read as a record that runs past the header.
        {"TagCountTooHigh",
         tagged_with([](QolmSpec& s) { s.tag_count = 3; }),
         {P::TagRecordPastHeader}},
        {"TagRecordCutByEndOfFile",
         [] {
             QolmSpec s = good_spec(true);
             s.frames.clear();
             s.data_size = 0;
             return cut(build_qolm(s), 46 + 9 + 3);
         },
         {P::TagRecordTruncated, P::FileShorterThanHeader}},
        {"TagNotUtf8",
         tagged_with([](QolmSpec& s) { s.tags[1].second = "B\xff"; }),
         {P::TagNotUtf8}},
        {"EndMarkerMisspelt",
         with([](QolmSpec& s) { s.end_marker = "lief"; }),
         {P::MissingEndMarker}},
        {"EndMarkerCutByEndOfFile",
         [] {
             QolmSpec s = good_spec();
             s.frames.clear();
             s.data_size = 0;
             return cut(build_qolm(s), 48);
         },
         {P::MissingEndMarker, P::FileShorterThanHeader}},
        // The field points 4 bytes past "leaf": one frame is taken as header.
        {"HeaderLengthTooLarge",
         with([](QolmSpec& s) { s.header_length = 54; }),
         {P::HeaderLengthMismatch, P::DataSizeMismatch}},
        {"HeaderLengthPastEndOfFile",
         with([](QolmSpec& s) { s.header_length = 4096; }),
         {P::HeaderLengthMismatch, P::FileShorterThanHeader}},
        {"DataSizeTooLarge", with([](QolmSpec& s) { s.data_size = 20; }), {P::DataSizeMismatch}},
        {"DataSizeHuge",
         with([](QolmSpec& s) { s.data_size = (qolm::uint128{1} << 80) - 1; }),
         {P::DataSizeMismatch}},
        {"DataSizeTooSmall", with([](QolmSpec& s) { s.data_size = 12; }), {P::DataSizeMismatch}},
        {"PartialLastFrame",
         with([](QolmSpec& s) {
             s.frames.push_back(0x7f);
             s.frames.push_back(0x00);
         }),
         {P::PartialFrame}},
    };
}

}  // namespace qz::test
