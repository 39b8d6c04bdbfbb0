// The silent header parser: every field and tag of valid files, each fault of
// the broken-file table found (and nothing else), and safe display of bytes.

#include "format/qolm_header.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/broken_files.h"
#include "format/byte_source.h"
#include "support/qolm_builder.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

// Wraps the bytes in a memory source and passes their count as the file size, so the checks that
// compare the header with the file's length also run. The test further down that passes no size
// shows what is left out without it.
QolmHeader parse(const std::vector<unsigned char>& bytes) {
    MemoryByteSource source(bytes);
    return parse_qolm_header(source, bytes.size());
}

// Keeps only the kind of each recorded problem, in the order the parser recorded them. Tests can
// then compare faults without depending on message wording.
std::vector<HeaderProblem> kinds(const QolmHeader& h) {
    std::vector<HeaderProblem> out;
    for (const HeaderIssue& i : h.problems) out.push_back(i.kind);
    return out;
}

// One well-formed layout: format values plus tag id/value pairs, written into the file in this
// order.
struct ValidCase {
    std::string name;
    std::uint32_t channels;
    std::uint16_t depth;
    std::uint32_t rate;
    std::vector<std::pair<std::string, std::string>> tags;
};
// Lets gtest print a failing parameter as its name instead of its raw bytes.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidFiles : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidFiles, EveryFieldAndTagIsReadAndNothingIsFlagged) {
    const ValidCase& c = GetParam();
    test::QolmSpec spec;
    spec.channels = c.channels;
    spec.bit_depth = c.depth;
    spec.rate = c.rate;
    spec.tags = c.tags;
    // With 0xFFFFFF channels of 8 bits, one frame is already 16,777,215 bytes, and seven frames
    // would make the test file seven times larger.
    const std::size_t frames = c.channels > 8 ? 1 : 7;  // one frame of a huge count is enough
    // Sample bytes are channels times bytes per sample times frames. For example, Stereo16Untagged
    // gives 2 × 2 × 7 = 28 bytes, all 0x5A.
    spec.frames.assign(std::size_t{c.channels} * (c.depth / 8) * frames, 0x5A);
    const auto bytes = test::build_qolm(spec);
    const QolmHeader h = parse(bytes);

    EXPECT_TRUE(h.consistent()) << h.problems.front().message;
    EXPECT_TRUE(h.fixed_complete);
    EXPECT_EQ(h.magic, "qolm");
    EXPECT_EQ(h.format_marker, "pcmb");
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bit_depth, c.depth);
    EXPECT_EQ(h.sample_rate, c.rate);
    // A valid header ends exactly where the sample bytes begin, so its declared length is the file
    // size minus the frames.
    EXPECT_EQ(h.header_length, bytes.size() - spec.frames.size());
    EXPECT_TRUE(h.data_size == spec.frames.size());
    EXPECT_EQ(h.tag_count, c.tags.size());
    // tags_read is expected to be true only when at least one tag record was written.
    EXPECT_EQ(h.tags_read, !c.tags.empty());
    ASSERT_EQ(h.tags.size(), c.tags.size());
    // Each record is a 4-byte id, a 1-byte length and the value. The next record therefore starts
    // 5 + value length bytes later: the record for trck "Song" takes 9 bytes.
    std::uint64_t offset = qolm::kOffsetTagRecords;
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
        EXPECT_EQ(h.tags[i].id, c.tags[i].first);
        EXPECT_EQ(h.tags[i].value, c.tags[i].second);
        EXPECT_EQ(h.tags[i].offset, offset);
        offset += 5 + c.tags[i].second.size();
    }
    EXPECT_EQ(h.end_marker, "leaf");
    // For a valid file, the parser stops reading at the very byte the header length declares.
    EXPECT_EQ(h.header_end, h.header_length);
    EXPECT_EQ(h.sample_bytes, spec.frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ValidFiles,
    ::testing::Values(
        ValidCase{"Stereo16Untagged", 2, 16, 44100, {}}, ValidCase{"Quad8", 4, 8, 22050, {}},
        ValidCase{"Hexa24At96k", 6, 24, 96000, {}}, ValidCase{"Mono16", 1, 16, 8000, {}},
        ValidCase{"ManyChannels", 0xFFFFFF, 8, 1, {}},
        ValidCase{
            "FiveWrittenTags",
            2,
            16,
            44100,
            {{"trck", "Song"}, {"arti", "Band"}, {"albm", ""}, {"year", "2024"}, {"tnum", "3"}}},
        // Any id is listed, repeats in file order, values up to 255 bytes.
        ValidCase{"UnknownRepeatedAndLongTags",
                  4,
                  24,
                  48000,
                  {{"trck", "One"},
                   {"zzzz", "other"},
                   {"trck", "Two"},
                   {"note", std::string(255, 'n')},
                   {"arti", "Caf\xc3\xa9"}}}),
    [](const auto& p) { return p.param.name; });

class BrokenFiles : public ::testing::TestWithParam<test::BrokenFile> {};

// Both lists are sorted, so only which kinds occur, and how often, must match. A duplicated kind
// still counts twice.
TEST_P(BrokenFiles, EachFaultIsFoundAndNothingElse) {
    const test::BrokenFile& c = GetParam();
    const QolmHeader h = parse(c.build());
    std::vector<HeaderProblem> found = kinds(h), expected = c.expected;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // Every problem must carry a message and a non-empty code, so it can be reported either way.
    for (const HeaderIssue& issue : h.problems) {
        EXPECT_FALSE(issue.message.empty());
        EXPECT_FALSE(problem_code(issue.kind).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenFiles, ::testing::ValuesIn(test::broken_files()),
                         [](const auto& p) { return p.param.name; });

// A data size of 999 does not match the frames. Without a file size, the checks against the sample
// bytes are skipped, the header stays consistent and sample_bytes has no value.
TEST(QolmHeaderParse, WithoutAFileSizeTheSampleChecksAreLeftOut) {
    test::QolmSpec spec = test::good_spec();
    spec.data_size = 999;
    const auto bytes = test::build_qolm(spec);
    MemoryByteSource source(bytes);
    const QolmHeader h = parse_qolm_header(source, std::nullopt);
    EXPECT_TRUE(h.consistent());
    EXPECT_FALSE(h.sample_bytes.has_value());
}

// Three faults are expected in the order magic, bit depth, data size. Each message must quote the
// value that was found.
TEST(QolmHeaderParse, ProblemTextsNameTheFoundValues) {
    test::QolmSpec spec = test::good_spec();
    spec.magic = "RIFF";
    spec.data_size = 20;
    spec.bit_depth = 12;
    const QolmHeader h = parse(test::build_qolm(spec));
    ASSERT_EQ(h.problems.size(), 3u);
    EXPECT_NE(h.problems[0].message.find("\"RIFF\""), std::string::npos);
    EXPECT_NE(h.problems[1].message.find("12"), std::string::npos);
    EXPECT_NE(h.problems[2].message.find("20"), std::string::npos);
    EXPECT_NE(h.problems[2].message.find("16"), std::string::npos);
}

// inspect_qolm_file takes the size from the file itself. One byte beyond whole frames is a fault
// that only this size reveals. Opening failures throw, naming the path and the system's reason; a
// directory also throws.
TEST(QolmHeaderParse, FilesAreOpenedWithTheirSizeAndFailuresGiveTheReason) {
    test::ScratchDir dir;
    test::QolmSpec spec = test::good_spec();
    spec.frames.push_back(1);  // a cut frame only the file size reveals
    const std::string path = dir.file("a.qolm");
    test::write_file(path, test::build_qolm(spec));
    const QolmHeader h = inspect_qolm_file(path);
    EXPECT_EQ(h.file_size, test::build_qolm(spec).size());
    EXPECT_TRUE(h.has(HeaderProblem::PartialFrame));

    try {
        inspect_qolm_file(dir.file("missing.qolm"));
        FAIL() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.qolm"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
    EXPECT_THROW(inspect_qolm_file(dir.path()), std::runtime_error);
}

// Where and why the reading stopped, and where a reader that stops at the
// first undecodable tag record looks for "leaf": what the Player shows from.
struct StopCase {
    std::string name;
    std::vector<unsigned char> bytes;
    std::string stop;       // describe() of the reading's stop, "" for none
    std::string tags_stop;  // describe() of what ended the tags, "" for none
    std::string leaf;       // the 4 bytes compared with "leaf"
    // tags counts every record the parser read. tags_in_header counts only those that
    // tags_in_header() returns, that is, records lying within the header.
    std::size_t tags, tags_in_header;
    std::vector<std::string> problems;  // codes, in order
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::vector<StopCase> stop_cases() {
    // The untagged good file has "tags" at 41, a count byte at 45 and "leaf" at 46–49.
    // EndMarkerCut keeps 48 bytes, so only "le" is left to compare.
    const test::QolmSpec good = test::good_spec();
    // Tagged records start at 46. The second record's id is at 55–58, its length at 59 and its
    // value at 60, so cutting to 46 + 9 + 7 = 62 bytes leaves 2 of its 4 value bytes.
    const test::QolmSpec tagged = test::good_spec(true);  // records of 9 bytes each
    // Takes the spec by value, so each case changes its own copy, then builds the bytes.
    auto changed = [](test::QolmSpec s, auto change) {
        change(s);
        return test::build_qolm(s);
    };
    const std::string ends = "the file ends inside the header: ";
    return {
        {"Complete", test::build_qolm(good), "", "", "leaf", 0, 0, {}},
        // The magic is compared only: the cut is the next field's.
        {"CutInMagic",
         test::cut(test::build_qolm(good), 2),
         ends + "4 bytes of the sample format marker expected at byte 2, 0 found",
         "",
         "",
         0,
         0,
         {"truncated-header"}},
        {"CutInHeaderLength",
         test::cut(test::build_qolm(good), 10),
         ends + "4 bytes of the header length expected at byte 8, 2 found",
         "",
         "",
         0,
         0,
         {"truncated-header"}},
        {"CutInReservedBytes",
         test::cut(changed(good, [](test::QolmSpec& s) { s.magic = "RIFF"; }), 35),
         ends + "14 bytes of the tag section marker expected at byte 31, 4 found",
         "",
         "",
         0,
         0,
         {"truncated-header", "bad-magic"}},
        {"CutInSecondTagValue",
         test::cut(test::build_qolm(tagged), 46 + 9 + 7),
         ends + "4 bytes of the tag value expected at byte 60, 2 found",
         ends + "4 bytes of the tag value expected at byte 60, 2 found",
         "",
         1,
         1,
         {"tag-record-truncated", "file-shorter-than-header"}},
        // The records after a bad value are still read and checked; the
        // Player looks for "leaf" where the next record starts.
        {"NotUtf8InTheMiddle",
         changed(good,
                 [](test::QolmSpec& s) {
                     // The second value holds a byte that is not valid UTF-8. Reading goes on, and
                     // the record after it starts with "albm", which is what a reader stopping
                     // there would compare with "leaf".
                     s.tags = {{"trck", "Fine"}, {"arti", "B\xff"}, {"albm", "x"}};
                 }),
         "",
         "the value of tag 2 is not valid UTF-8 text",
         "albm",
         3,
         3,
         {"tag-not-utf8"}},
        {"NotUtf8InTheLastRecord",
         changed(good,
                 [](test::QolmSpec& s) {
                     // The bad value is in the last record, so the bytes after it are the real end
                     // marker.
                     s.tags = {{"trck", "Fine"}, {"arti", "B\xff"}};
                 }),
         "",
         "the value of tag 2 is not valid UTF-8 text",
         "leaf",
         2,
         2,
         {"tag-not-utf8"}},
        // Two records more counted than written: the Player reads them from
        // "leaf" and the frames; the checks stop at the first of them.
        {"RecordsReadFromTheFrames",
         changed(good,
                 [](test::QolmSpec& s) {
                     // Only one record is written, but three are counted. The record reading
                     // starts at "leaf" and its length byte is the first frame byte, 0.
                     s.tags = {{"trck", "A"}};
                     s.tag_count = 3;
                     // The third record reads id "zzzz" with length 0 from frames 1–5, and the end
                     // marker is then read from "end!". Two of the three records start inside the
                     // header.
                     s.frames = {0, 'z', 'z', 'z', 'z', 0, 'e', 'n', 'd', '!', 0, 0};
                 }),
         "",
         "",
         "end!",
         3,
         2,
         {"tag-record-past-header"}},
        {"EndMarkerCut",
         test::cut(changed(good, [](test::QolmSpec& s) { s.frames.clear(); }), 48),
         "",
         "",
         "le",
         0,
         0,
         {"missing-end-marker", "file-shorter-than-header"}},
        // Values the length cannot be computed with do not stop the reading.
        {"UnsupportedBitDepthReadOn",
         changed(good, [](test::QolmSpec& s) { s.bit_depth = 12; }),
         "",
         "",
         "leaf",
         0,
         0,
         {"unsupported-bit-depth"}},
    };
}

class ReadingStops : public ::testing::TestWithParam<StopCase> {};

// Each absent stop is compared as "". Reading the four bytes for "leaf" must never fail itself.
// Codes are compared in recorded order here, unlike the sorted comparison of BrokenFiles.
TEST_P(ReadingStops, WhereAndWhyTheReadingStopped) {
    const StopCase& c = GetParam();
    const QolmHeader h = parse(c.bytes);
    EXPECT_EQ(h.stop ? describe(*h.stop) : "", c.stop);
    EXPECT_EQ(h.tags_stop ? describe(*h.tags_stop) : "", c.tags_stop);
    EXPECT_EQ(h.leaf.bytes, c.leaf);
    EXPECT_FALSE(h.leaf.error.has_value());
    EXPECT_EQ(h.tags.size(), c.tags);
    EXPECT_EQ(h.tags_in_header().size(), c.tags_in_header);
    std::vector<std::string> codes;
    for (const HeaderIssue& issue : h.problems) codes.emplace_back(problem_code(issue.kind));
    EXPECT_EQ(codes, c.problems);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadingStops, ::testing::ValuesIn(stop_cases()),
                         [](const auto& p) { return p.param.name; });

struct Shown {
    std::string name, bytes, expected;
};
void PrintTo(const Shown& c, std::ostream* os) { *os << c.name; }
class PrintableBytes : public ::testing::TestWithParam<Shown> {};

TEST_P(PrintableBytes, ControlsAndInvalidBytesAreEscaped) {
    EXPECT_EQ(printable_bytes(GetParam().bytes), GetParam().expected);
}

// Valid UTF-8 is kept. ESC, newline and NUL become \x and two lowercase hex digits, and a
// backslash is doubled so an escape cannot be faked. An invalid byte, a cut sequence or a two-byte
// C1 control is escaped byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableBytes,
    ::testing::Values(Shown{"Plain", "Track 1", "Track 1"},
                      Shown{"Utf8Kept", "Caf\xc3\xa9 \xe2\x99\xab", "Caf\xc3\xa9 \xe2\x99\xab"},
                      Shown{"TerminalEscape", "\x1b[31mred", "\\x1b[31mred"},
                      Shown{"NewlineAndNul", std::string("a\nb\0c", 5), "a\\x0ab\\x00c"},
                      Shown{"Backslash", "a\\b", "a\\\\b"}, Shown{"InvalidByte", "B\xff", "B\\xff"},
                      Shown{"CutSequence", "\xc3", "\\xc3"},
                      Shown{"C1Control",
                            "\xc2\x9b"
                            "2J",
                            "\\xc2\\x9b2J"}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace qz
