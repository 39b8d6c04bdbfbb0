// The header reader on a table of files: what it prints, which labels it sets,
// the window title and the open-file record, for good and broken files.

#include "format/qolm_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "format/byte_source.h"
#include "format/utf8.h"
#include "support/qolm_builder.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using test::QolmSpec;

// Five tag records, each a four-byte id, one length byte and the value. That makes 9, 9, 5, 9 and
// 6 bytes, 38 in all, so a file carrying them has an 88-byte header (50 + 38). The empty album
// value gives the 5-byte record.
const std::vector<std::pair<std::string, std::string>> kFiveTags = {
    {"trck", "Song"}, {"arti", "Band"}, {"albm", ""}, {"year", "1999"}, {"tnum", "3"}};

// Every reader case starts from the builder's defaults plus four 16-bit samples as frames. The
// callback then changes only the fields its case is about, so the rest keep the 2-channel, 16-bit,
// 44100 Hz values the expected lines assume.
QolmSpec with(std::function<void(QolmSpec&)> change) {
    QolmSpec spec;
    spec.frames = test::sample_bytes({1, -1, 2, -2}, 16);
    change(spec);
    return spec;
}

// One row of the reader table: the file to build and everything one reading must leave behind,
// which is console output, label texts, the title and the open-file record.
struct ReaderCase {
    std::string name;
    QolmSpec spec;
    std::vector<std::string> lines;             // every console line, in order
    std::map<std::string, std::string> labels;  // labels that must have these texts
    std::vector<std::string> untouched;         // labels that must not be set
    std::string title;                          // last title set ("" = none)
    std::vector<std::string> metalist_ids;      // ids of the pairs listed
    // nullopt skips the track name check; the cases that fail before the tags are reached use it.
    std::optional<std::string> trackname;
};

// These are the four lines printed once the fixed header fields are read, in the reader's printing
// order. Every case that gets through the sample rate begins with them, after any magic warning.
std::vector<std::string> header_lines(int hs, int ch, int bd, int rate) {
    return {"Headersize is: " + std::to_string(hs), "Number of channels: " + std::to_string(ch),
            "Bitdepth is " + std::to_string(bd), "Samplerate is " + std::to_string(rate)};
}

// Takes the first list by value and appends the second, so nested calls can build a transcript
// without changing their inputs.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case reads its own file in a fresh context, so nothing is carried over from another case.
std::vector<ReaderCase> reader_cases() {
    std::vector<ReaderCase> cases;
    // The worked example: one second of 16-bit stereo at 44.1 kHz.
    cases.push_back({"untagged_16bit_stereo",
                     with([](QolmSpec& s) { s.data_size = 176400; }),
                     concat(header_lines(50, 2, 16, 44100),
                            {"Track length: 0 m 1s", "0 metadata items detected",
                             "Apparently no track metadata"}),
                     {{"labelaudio6", "Sample rate: 44100"},
                      {"labelaudio7", "Bit depth: 16"},
                      {"labelaudio8", "Number of channels: 2.0"},
                      {"labelaudio82", "Header size: 50 bytes"},
                      {"labelaudiolength", "Length: 0m 1s"},
                      {"labelmetaitems", "Metadata items: 0\n"},
                      {"labelaudio9", "Track name: "},
                      {"labelaudio11", "Album name : "},
                      {"labelaudio12", "Track number: "},
                      {"labelaudio13", "Year : \n\n"}},
                     {},
                     "qolm zarno",
                     {},
                     ""});
    // 10584000 bytes is 60 s of 16-bit stereo at 44100 Hz, which is 176400 bytes a second. With
    // the 88-byte header in the data size, the length still rounds to 60 s, giving "1 m 0s".
    cases.push_back({"five_tags",
                     with([](QolmSpec& s) {
                         s.tags = kFiveTags;
                         s.data_size = 88 + 10584000 - 50;
                     }),
                     concat(header_lines(88, 2, 16, 44100),
                            {"Track length: 1 m 0s", "5 metadata items detected"}),
                     {{"labelaudio82", "Header size: 88 bytes"},
                      {"labelmetaitems", "Metadata items: 5\n"},
                      {"labelaudio9", "Track name: Song"},
                      {"labelaudio10", "Artist name: Band"},
                      {"labelaudio11", "Album name : "},
                      {"labelaudio12", "Track number: 3"},
                      {"labelaudio13", "Year : 1999\n"}},
                     {},
                     "Song by Band - qolm zarno",
                     {"trck", "arti", "albm", "year", "tnum"},
                     "Song"});
    // With an artist but no track name, the title uses the "[no title]" placeholder and the
    // record's track name stays empty. The header is 50 + 9 = 59 bytes.
    cases.push_back({"artist_without_track_name",
                     with([](QolmSpec& s) {
                         s.tags = {{"arti", "Band"}};
                     }),
                     concat(header_lines(59, 2, 16, 44100),
                            {"Track length: 0 m 0s", "1 metadata items detected"}),
                     {{"labelaudio10", "Artist name: Band"}},
                     {},
                     "[no title] by Band - qolm Zarno",
                     {"arti"},
                     ""});
    // A track name alone gives a title without the " by ..." part, and the track name goes into
    // the record.
    cases.push_back({"track_name_without_artist",
                     with([](QolmSpec& s) {
                         s.tags = {{"trck", "Song"}};
                     }),
                     concat(header_lines(59, 2, 16, 44100),
                            {"Track length: 0 m 0s", "1 metadata items detected"}),
                     {},
                     {},
                     "Song - qolm zarno",
                     {"trck"},
                     "Song"});
    // Tag values reach the label, the title and the record exactly as written, angle brackets
    // included. The header is 50 + 4 + 1 + 8 = 63 bytes.
    cases.push_back({"markup_in_tags_is_text",
                     with([](QolmSpec& s) {
                         s.tags = {{"trck", "<b>x</b>"}};
                     }),
                     concat(header_lines(63, 2, 16, 44100),
                            {"Track length: 0 m 0s", "1 metadata items detected"}),
                     {{"labelaudio9", "Track name: <b>x</b>"}},
                     {},
                     "<b>x</b> - qolm zarno",
                     {"trck"},
                     "<b>x</b>"});
    // A wrong magic is reported and the reading carries on. The two warning lines come before the
    // usual header lines, and the play label states the reason, yet the rest of the file is read
    // normally.
    cases.push_back({"bad_magic",
                     with([](QolmSpec& s) { s.magic = "RIFF"; }),
                     concat({"Error. No b'qolm'. Possibly wrong file type.", "Attempting anyway."},
                            concat(header_lines(50, 2, 16, 44100),
                                   {"Track length: 0 m 0s", "0 metadata items detected",
                                    "Apparently no track metadata"})),
                     {{"playlabel", "   Not a .qolm file (it does not begin with \"qolm\")"}},
                     {},
                     "qolm zarno",
                     {},
                     ""});
    // A tagged file with a wrong end marker still lists its tag and sets its title. Its warning
    // begins with a capital "No", while the untagged case below expects a lower-case "no".
    cases.push_back({"bad_end_marker_with_tags",
                     with([](QolmSpec& s) {
                         s.tags = {{"trck", "A"}};
                         s.end_marker = "LEAF";
                     }),
                     concat(header_lines(56, 2, 16, 44100),
                            {"Track length: 0 m 0s", "1 metadata items detected",
                             "No b'leaf' found, trying to process anyway"}),
                     {},
                     {},
                     "A - qolm zarno",
                     {"trck"},
                     "A"});
    // Without tags, the end marker warning is the last line, after "Apparently no track metadata".
    cases.push_back(
        {"bad_end_marker_untagged",
         with([](QolmSpec& s) { s.end_marker = "lea!"; }),
         concat(header_lines(50, 2, 16, 44100),
                {"Track length: 0 m 0s", "0 metadata items detected",
                 "Apparently no track metadata", "no b'leaf' found, trying to process anyway"}),
         {},
         {},
         "qolm zarno",
         {},
         ""});
    // The second value has a two-byte lead byte followed by a byte that is not a continuation
    // byte. The pair before it stays listed, but the labels fall back to empty. The fallback puts
    // "\n\n" on the track number label and none on the year label, the reverse of the untagged
    // path.
    cases.push_back(
        {"invalid_utf8_falls_back_to_untagged",
         with([](QolmSpec& s) {
             s.tags = {{"trck", "Fine"}, {"arti", std::string("\xC3\x28", 2)}, {"albm", "x"}};
         }),
         concat(header_lines(72, 2, 16, 44100),
                {"Track length: 0 m 0s", "3 metadata items detected", "something went wrong read0",
                 "the value of tag 2 is not valid UTF-8 text", "Apparently no track metadata",
                 // Reading goes on where it stopped: at the third record's id.
                 "no b'leaf' found, trying to process anyway"}),
         {{"labelaudio9", "Track name: "},
          {"labelaudio12", "Track number: \n\n"},
          {"labelaudio13", "Year : "}},
         {},
         "qolm zarno",
         {"trck"},
         ""});
    // A tag count in a header of only 50 bytes, with no room for records: the count is printed and
    // shown, but no pair is listed and no end marker warning appears.
    cases.push_back({"header_length_50_with_tag_count",
                     with([](QolmSpec& s) {
                         s.tag_count = 2;
                         s.header_length = 50;
                     }),
                     concat(header_lines(50, 2, 16, 44100),
                            {"Track length: 0 m 0s", "2 metadata items detected",
                             "Apparently no track metadata"}),
                     {{"labelmetaitems", "Metadata items: 2\n"}, {"labelaudio13", "Year : \n\n"}},
                     {},
                     "qolm zarno",
                     {},
                     ""});
    // The opposite mismatch: a longer header with a count of 0 also lists nothing and prints no
    // end marker warning.
    cases.push_back({"tag_count_0_with_longer_header",
                     with([](QolmSpec& s) { s.header_length = 60; }),
                     concat(header_lines(60, 2, 16, 44100),
                            {"Track length: 0 m 0s", "0 metadata items detected",
                             "Apparently no track metadata"}),
                     {},
                     {},
                     "qolm zarno",
                     {},
                     ""});
    // Both pairs stay in the list in file order, but the label, title and record take the later
    // value. The header is 50 + 10 + 11 = 71 bytes.
    cases.push_back({"duplicate_ids_later_wins",
                     with([](QolmSpec& s) {
                         s.tags = {{"trck", "First"}, {"trck", "Second"}};
                     }),
                     concat(header_lines(71, 2, 16, 44100),
                            {"Track length: 0 m 0s", "2 metadata items detected"}),
                     {{"labelaudio9", "Track name: Second"}},
                     {},
                     "Second - qolm zarno",
                     {"trck", "trck"},
                     "Second"});
    // Ids that have no label of their own are still listed in file order, and the track name label
    // stays empty.
    cases.push_back({"unknown_and_recognised_unshown_ids",
                     with([](QolmSpec& s) {
                         s.tags = {{"zzzz", "odd"}, {"note", "hi"}};
                     }),
                     concat(header_lines(65, 2, 16, 44100),
                            {"Track length: 0 m 0s", "2 metadata items detected"}),
                     {{"labelaudio9", "Track name: "}},
                     {},
                     "qolm zarno",
                     {"zzzz", "note"},
                     ""});
    // The unsupported depth is refused only after all four fields are printed and their labels
    // set. The length, tag count and track name labels are never touched, and no title is set.
    cases.push_back({"bit_depth_32_fails_after_labels",
                     with([](QolmSpec& s) { s.bit_depth = 32; }),
                     concat(header_lines(50, 2, 32, 44100),
                            {"Something went wrong read1",
                             "unsupported bit depth 32 (8, 16 or 24 bits are supported)"}),
                     {{"labelaudio7", "Bit depth: 32"}, {"labelaudio82", "Header size: 50 bytes"}},
                     {"labelaudiolength", "labelmetaitems", "labelaudio9"},
                     "",
                     {},
                     std::nullopt});
    // A zero rate is refused after its label is set and before the length label is, since the
    // length is computed per second of audio.
    cases.push_back(
        {"sample_rate_0",
         with([](QolmSpec& s) { s.rate = 0; }),
         concat(header_lines(50, 2, 16, 0), {"Something went wrong read1", "the sample rate is 0"}),
         {{"labelaudio6", "Sample rate: 0"}},
         {"labelaudiolength"},
         "",
         {},
         std::nullopt});
    // The channel label keeps its ".0" suffix even for a count of 0.
    cases.push_back({"channel_count_0",
                     with([](QolmSpec& s) { s.channels = 0; }),
                     concat(header_lines(50, 0, 16, 44100),
                            {"Something went wrong read1", "the channel count is 0"}),
                     {{"labelaudio8", "Number of channels: 0.0"}},
                     {"labelaudiolength"},
                     "",
                     {},
                     std::nullopt});
    // Each row holds a name, bit depth, channel count, rate, data size and expected length line.
    // The data size is the 50-byte header plus bytes per second times seconds. For
    // round_59_5_up_to_even, 10495800 / 176400 = 59.5 s, which rounds to the even 60, giving "1 m
    // 0s". 58.5 goes to 58, 2.5 to 2 and 3.5 to 4. Minutes are not folded into hours: 3600 s
    // prints as "60 m 0s".
    for (auto [name, depth, channels, rate, data, expect] :
         std::vector<std::tuple<std::string, int, int, int, long long, std::string>>{
             {"depth8_stereo", 8, 2, 8000, 50 + 2LL * 8000 * 125, "Track length: 2 m 5s"},
             {"depth24_quad", 24, 4, 48000, 50 + 12LL * 48000 * 61, "Track length: 1 m 1s"},
             {"depth16_hexa", 16, 6, 44100, 50 + 12LL * 44100 * 3600, "Track length: 60 m 0s"},
             {"round_59_5_up_to_even", 16, 2, 44100, 50 + 10495800, "Track length: 1 m 0s"},
             {"round_58_5_down_to_even", 16, 2, 44100, 50 + 10319400, "Track length: 0 m 58s"},
             {"round_2_5_down_to_even", 16, 2, 44100, 50 + 441000, "Track length: 0 m 2s"},
             {"round_3_5_up_to_even", 16, 2, 44100, 50 + 617400, "Track length: 0 m 4s"},
             {"data_size_equals_header", 16, 2, 44100, 50, "Track length: 0 m 0s"}}) {
        // Every generated row expects the same untagged ending; only the length line and the
        // channel label differ.
        cases.push_back(
            {name,
             with([&](QolmSpec& s) {
                 s.bit_depth = static_cast<std::uint16_t>(depth);
                 s.channels = static_cast<std::uint32_t>(channels);
                 s.rate = static_cast<std::uint32_t>(rate);
                 // The data size field is wider than 64 bits, so the test values go through
                 // qolm::uint128.
                 s.data_size = static_cast<qolm::uint128>(data);
             }),
             concat(header_lines(50, channels, depth, rate),
                    {expect, "0 metadata items detected", "Apparently no track metadata"}),
             {{"labelaudio8", "Number of channels: " + std::to_string(channels) + ".0"}},
             {},
             "qolm zarno",
             {},
             ""});
    }
    // The widest data size the field can hold is computed without overflow.
    cases.push_back({"data_size_80_bits",
                     with([](QolmSpec& s) {
                         s.bit_depth = 8;
                         s.channels = 1;
                         s.rate = 1;
                         s.header_length = 50;
                         // The data size field is 10 bytes, as the truncation messages below
                         // report, so 2^80 - 1 is its largest value. At one byte a second, the
                         // expected minute count is beyond what 64 bits hold.
                         s.data_size = (qolm::uint128(1) << 80) - 1;
                     }),
                     concat(header_lines(50, 1, 8, 1),
                            {"Track length: 20148763660243819578436 m 16s",
                             "0 metadata items detected", "Apparently no track metadata"}),
                     {},
                     {},
                     "qolm zarno",
                     {},
                     ""});
    return cases;
}

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

// Each case builds its bytes, reads them once into a fresh context and then compares every effect
// the reading had.
TEST_P(ReaderTable, PrintsSetsAndRecords) {
    const ReaderCase& c = GetParam();
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    const std::vector<unsigned char> bytes = test::build_qolm(c.spec);
    MemoryByteSource source(bytes);
    ConsoleCapture console(false);
    read_qolm_header(ctx, source);

    EXPECT_EQ(console.lines(), c.lines);
    // Each expected label is compared on its own, and its name is streamed so a failure says which
    // label differed.
    for (const auto& [label, text] : c.labels) EXPECT_EQ(ui.text(label), text) << label;
    // A label counts as touched if any recorded event targeted it, even with an empty text.
    // Comparing ui.text() with "" could not tell the two apart.
    for (const std::string& label : c.untouched) {
        for (const test::UiEvent& e : ui.events()) {
            EXPECT_NE(e.target, label) << "label was set";
        }
    }
    EXPECT_EQ(ui.title(), c.title);
    const OpenFileRecord r = ctx.file.snapshot();
    std::vector<std::string> ids;
    // Only the ids are compared here; the values are checked through the labels and the track
    // name.
    for (const TagPair& p : r.metalist) ids.push_back(p.id);
    EXPECT_EQ(ids, c.metalist_ids);
    if (c.trackname) {
        EXPECT_EQ(r.trackname, *c.trackname);
    }
}

// The case names become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, ReaderTable, ::testing::ValuesIn(reader_cases()),
                         [](const auto& p) { return p.param.name; });

// Files that end before their header is complete are refused with the reason.
TEST(ReaderTruncated, EveryPrefixOfTheHeaderIsRefusedCleanly) {
    QolmSpec spec;
    const std::vector<unsigned char> whole = test::build_qolm(spec);
    // Sizes 0 to 45 end inside the 46 fixed bytes before the first tag record. From 46 on, the
    // file reaches the end marker, whose short read only warns (see end_marker_cut), so those
    // sizes are left out.
    for (std::size_t size = 0; size < 46; ++size) {
        test::RecordingUiBridge ui;
        AppContext ctx(ui);
        const std::vector<unsigned char> part(whole.begin(), whole.begin() + size);
        MemoryByteSource source(part);
        ConsoleCapture console(false);
        read_qolm_header(ctx, source);
        const auto lines = console.lines();
        // Asserted so the indexing below stays in range. The reason always follows "Something went
        // wrong read1", whichever field the cut lands in.
        ASSERT_GE(lines.size(), 2u) << size;
        EXPECT_EQ(lines[lines.size() - 2], "Something went wrong read1") << size;
        EXPECT_NE(lines.back().find("the file ends inside the header"), std::string::npos)
            << lines.back();
    }
}

// The first 9-byte record ends at byte 55, so 58 bytes keeps it and cuts 3 bytes into the second
// id. The first pair stays listed, and the short end marker read afterwards only warns.
TEST(ReaderTruncated, TagRecordCutShortTakesTheFallbackPath) {
    QolmSpec spec;
    spec.tags = kFiveTags;
    std::vector<unsigned char> bytes = test::build_qolm(spec);
    bytes.resize(46 + 9 + 3);  // inside the second record
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    MemoryByteSource source(bytes);
    ConsoleCapture console(false);
    read_qolm_header(ctx, source);
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 3u);
    // After read0 come the reason, "Apparently no track metadata" and the warning, which puts
    // read0 fourth from the end.
    EXPECT_EQ(lines[lines.size() - 4], "something went wrong read0");
    EXPECT_EQ(lines.back(), "no b'leaf' found, trying to process anyway");
    EXPECT_EQ(ctx.file.snapshot().metalist.size(), 1u);
}

// A failed read keeps the previous file's values for what it did not reach.
TEST(ReaderFailure, LaterFieldsKeepThePreviousFile) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    ConsoleCapture console(false);
    QolmSpec good;
    good.tags = kFiveTags;
    const auto good_bytes = test::build_qolm(good);
    MemoryByteSource first(good_bytes);
    // A complete five-tag file first fills every field of the record.
    read_qolm_header(ctx, first);

    QolmSpec bad;
    // A depth of 12 is unsupported, but it is stored together with the new rate before the check
    // refuses it.
    bad.bit_depth = 12;
    bad.rate = 96000;
    const auto bad_bytes = test::build_qolm(bad);
    MemoryByteSource second(bad_bytes);
    // Clearing the recorded events means an empty text below shows that the second reading never
    // set that label.
    ui.clear();
    read_qolm_header(ctx, second);

    const OpenFileRecord r = ctx.file.snapshot();
    EXPECT_EQ(r.samplerate00, 96000u);
    EXPECT_EQ(r.bitdepth00, 12u);
    // The tag fields come from the first file, since the failed reading stops before the tags.
    EXPECT_EQ(r.metaitems, 5u);
    EXPECT_EQ(r.trackname, "Song");
    EXPECT_EQ(r.metalist.size(), 5u);
    EXPECT_EQ(ui.text("labelaudio6"), "Sample rate: 96000");
    EXPECT_EQ(ui.text("labelaudiolength"), "");  // not touched by the failed read
}

// Half-way failures, each read over a previous file: the whole transcript of
// the reading (console lines, label texts and titles interleaved in the order
// they happen) and the open-file record it leaves behind, so that what was not
// reached visibly keeps the previous file's values.

// Logs label texts and titles, taking in the console lines printed before each.
class TranscriptUi : public test::RecordingUiBridge {
  public:
    // The console is held by reference, so it must outlive this object. In the transcript test it
    // is declared first for that reason.
    explicit TranscriptUi(const ConsoleCapture& console) : console_(console) {}
    // Lines printed since the last UI call are logged before this entry, which keeps printing and
    // UI calls in the order they happened. The base class is not called, so only this log records
    // the call.
    void set_text(const std::string& widget, const std::string& text) override {
        take_lines();
        log_.push_back(widget + ": " + text);
    }
    void set_title(const std::string& title) override {
        take_lines();
        log_.push_back("title: " + title);
    }
    // Lines already printed are marked as seen before the log is emptied. Clearing alone would
    // carry the previous file's lines into the next transcript.
    void restart() {
        take_lines();
        log_.clear();
    }
    // Picks up lines printed after the last UI call, such as the closing error lines of a failed
    // reading.
    std::vector<std::string> finish() {
        take_lines();
        return log_;
    }

  private:
    // seen_ counts the console lines already logged, so each line is added once, assuming lines()
    // only grows.
    void take_lines() {
        const std::vector<std::string> lines = console_.lines();
        for (std::size_t i = seen_; i < lines.size(); ++i) log_.push_back("> " + lines[i]);
        seen_ = lines.size();
    }
    const ConsoleCapture& console_;
    std::size_t seen_ = 0;
    std::vector<std::string> log_;
};

// A source that fails like a disk: a read reaching past `good` bytes throws,
// and so does every read after it.
class FailingSource : public ByteSource {
  public:
    // bytes_ is declared before inner_, so it is already filled when inner_ is built from it.
    FailingSource(std::vector<unsigned char> bytes, std::size_t good)
        : bytes_(std::move(bytes)), inner_(bytes_), good_(good) {}
    // The check is on where the read would end. At offset 55, a 4-byte read ends at 59, past a
    // limit of 57, and throws even though those bytes exist. failed_ then makes every later read
    // throw as well, so a reader that recovers from one error meets another on its next read.
    std::size_t read(unsigned char* out, std::size_t n) override {
        if (failed_ || inner_.offset() + n > good_) {
            failed_ = true;
            throw std::runtime_error("cannot read 'disk.qolm': Input/output error");
        }
        return inner_.read(out, n);
    }
    std::size_t offset() const override { return inner_.offset(); }
    // Every seek is refused.
    bool seek(std::size_t) override { return false; }

  private:
    std::vector<unsigned char> bytes_;
    MemoryByteSource inner_;
    std::size_t good_;
    bool failed_ = false;
};

// A one-line digest of the record: header size, channels, depth and rate, then the tag count with
// comma-joined ids, then track, artist, album, year and number joined by '|'. Empty fields leave
// bare separators, as in " / ||||".
std::string record_summary(const OpenFileRecord& r) {
    std::string ids;
    for (const TagPair& p : r.metalist) ids += (ids.empty() ? "" : ",") + p.id;
    return "record " + std::to_string(r.headsize00) + " " + std::to_string(r.numchan00) + " " +
           std::to_string(r.bitdepth00) + " " + std::to_string(r.samplerate00) + " / " +
           std::to_string(r.metaitems) + " " + ids + " / " + r.trackname + "|" + r.artistname +
           "|" + r.albumname + "|" + r.yearnum + "|" + r.tracknum;
}

// The file read before each case.
QolmSpec previous_file() {
    // These values differ from the defaults in every field, so any field the failing reading does
    // not overwrite shows up in the summary.
    QolmSpec s;
    s.channels = 6;
    s.bit_depth = 24;
    s.rate = 96000;
    s.tags = {{"trck", "Old"}, {"arti", "Prev"}, {"albm", "LP"}, {"year", "1980"}, {"tnum", "9"}};
    return s;
}
// 89 = the 46 fixed bytes, plus records of 8, 9, 7, 9 and 6 bytes, plus the 4-byte end marker.
const std::string kPreviousRecord =
    "record 89 6 24 96000 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9";

struct TranscriptCase {
    std::string name;
    std::vector<unsigned char> bytes;
    std::optional<std::size_t> fails_after;  // a read error past this many bytes
    std::vector<std::string> transcript;     // the record's summary last
};
// Makes gtest print the case name instead of the byte vector when a case fails.
void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

// Returns a prefix of the built file, ending it inside a chosen field.
std::vector<unsigned char> cut_at(const QolmSpec& spec, std::size_t size) {
    std::vector<unsigned char> bytes = test::build_qolm(spec);
    bytes.resize(size);
    return bytes;
}

// The four fields, printed and then shown, of the default 2-channel 16-bit file.
std::vector<std::string> fixed_fields(int hs, int depth = 16) {
    // The labels follow the printed lines in the order rate, depth, channels, header size, which
    // differs from the printing order.
    return {"> Headersize is: " + std::to_string(hs),
            "> Number of channels: 2",
            "> Bitdepth is " + std::to_string(depth),
            "> Samplerate is 44100",
            "labelaudio6: Sample rate: 44100",
            "labelaudio7: Bit depth: " + std::to_string(depth),
            "labelaudio8: Number of channels: 2.0",
            "labelaudio82: Header size: " + std::to_string(hs) + " bytes"};
}

// Length, tag count and the title, for a file whose data size equals its frames.
std::vector<std::string> length_and_count(int count) {
    // The length label follows its console line, but the tag count label is set before its line is
    // printed, and the title comes last.
    return {"> Track length: 0 m 0s", "labelaudiolength: Length: 0m 0s",
            "labelmetaitems: Metadata items: " + std::to_string(count) + "\n",
            "> " + std::to_string(count) + " metadata items detected", "title: qolm zarno"};
}

// The fallback after a tag record that cannot be read.
std::vector<std::string> tag_failure(const std::string& reason) {
    // The fallback prints read0, the reason and the no-metadata line, then empties the labels in
    // the order track, artist, album, year, number, with "\n\n" on the number label.
    return {"> something went wrong read0",   "> " + reason,
            "> Apparently no track metadata", "labelaudio9: Track name: ",
            "labelaudio10: Artist name: ",    "labelaudio11: Album name : ",
            "labelaudio13: Year : ",          "labelaudio12: Track number: \n\n"};
}

// Flattens any number of lists, keeping their order.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::string kNoLeaf = "> no b'leaf' found, trying to process anyway";

std::vector<TranscriptCase> transcript_cases() {
    QolmSpec plain;
    plain.frames = test::sample_bytes({1, -1, 2, -2}, 16);
    QolmSpec tagged = plain;
    // With these tags, the records start at byte 46 and the end marker starts at byte 84.
    tagged.tags = kFiveTags;  // records of 9, 9, 5, 9 and 6 bytes
    // Takes the spec by value, so plain itself is never changed.
    auto changed = [](QolmSpec s, auto change) {
        change(s);
        return s;
    };
    const QolmSpec depth12 = changed(plain, [](QolmSpec& s) { s.bit_depth = 12; });
    const QolmSpec depth32 = changed(plain, [](QolmSpec& s) { s.bit_depth = 32; });
    const std::string ends = "> the file ends inside the header: ";
    const std::string read1 = "> Something went wrong read1";
    const std::string io_error = "> cannot read 'disk.qolm': Input/output error";
    // The summary of the tagged file up to its tag count, with an 88-byte header and 5 tags. The
    // ids and names follow in each case.
    const std::string after_tags = "record 88 2 16 44100 / 5 ";

    // The reasons give each field's place: the channel count is 3 bytes at byte 12, the data size
    // 10 bytes at 21, the reserved bytes and section marker 14 bytes at 31, the tag count 1 byte
    // at 45. A short magic read still moves on, so a 2-byte file fails at byte 2. Each field is
    // stored as soon as it is read: a cut in the channel count replaces only the header size.
    return {
        {"cut_in_magic",
         cut_at(plain, 2),
         {},
         {"> Error. No b'qolm'. Possibly wrong file type.", "> Attempting anyway.",
          "playlabel:    Not a .qolm file (it does not begin with \"qolm\")", read1,
          ends + "4 bytes of the sample format marker expected at byte 2, 0 found",
          kPreviousRecord}},
        {"cut_in_channel_count",
         cut_at(plain, 14),
         {},
         {"> Headersize is: 50", read1,
          ends + "3 bytes of the channel count expected at byte 12, 2 found",
          "record 50 6 24 96000 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}},
        {"cut_in_data_size",
         cut_at(plain, 25),
         {},
         join({fixed_fields(50),
               {read1, ends + "10 bytes of the data size expected at byte 21, 4 found",
                "record 50 2 16 44100 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}})},
        // The data size is read before the bit depth is looked at.
        {"cut_in_data_size_before_bad_depth",
         cut_at(depth32, 25),
         {},
         join({fixed_fields(50, 32),
               {read1, ends + "10 bytes of the data size expected at byte 21, 4 found",
                "record 50 2 32 44100 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}})},
        // The reserved bytes and the tag section marker are one read.
        {"cut_in_reserved_bytes",
         cut_at(plain, 35),
         {},
         join({fixed_fields(50),
               {"> Track length: 0 m 0s", "labelaudiolength: Length: 0m 0s", read1,
                ends + "14 bytes of the tag section marker expected at byte 31, 4 found",
                "record 50 2 16 44100 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}})},
        // The bit depth fails before the cut after the data size is reached.
        {"bad_depth_before_cut_in_reserved_bytes",
         cut_at(depth12, 35),
         {},
         join({fixed_fields(50, 12),
               {read1, "> unsupported bit depth 12 (8, 16 or 24 bits are supported)",
                "record 50 2 12 44100 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}})},
        {"cut_before_tag_count",
         cut_at(plain, 45),
         {},
         join({fixed_fields(50),
               {"> Track length: 0 m 0s", "labelaudiolength: Length: 0m 0s", read1,
                ends + "1 bytes of the tag count expected at byte 45, 0 found",
                "record 50 2 16 44100 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}})},
        {"cut_in_first_tag_id",
         cut_at(tagged, 48),
         {},
         join({fixed_fields(88),
               length_and_count(5),
               tag_failure("the file ends inside the header: 4 bytes of the tag id expected at "
                           "byte 46, 2 found"),
               {kNoLeaf, after_tags + " / ||||"}})},
        {"cut_before_tag_value_length",
         cut_at(tagged, 50),
         {},
         join({fixed_fields(88),
               length_and_count(5),
               tag_failure("the file ends inside the header: 1 bytes of the tag value length "
                           "expected at byte 50, 0 found"),
               {kNoLeaf, after_tags + " / ||||"}})},
        {"cut_in_second_tag_value",
         cut_at(tagged, 62),
         {},
         join({fixed_fields(88),
               length_and_count(5),
               tag_failure("the file ends inside the header: 4 bytes of the tag value expected "
                           "at byte 60, 2 found"),
               {kNoLeaf, after_tags + "trck / ||||"}})},
        // The record after the bad value is where the end marker is looked for.
        {"invalid_utf8_in_last_tag_then_leaf",
         test::build_qolm(
             changed(plain,
                     [](QolmSpec& s) {
                         // The bad value is in the last record, so the next four bytes are the
                         // real "leaf" and no warning follows. Only "trck" is listed, and the
                         // header is 46 + 9 + 7 + 4 = 66 bytes.
                         s.tags = {{"trck", "Fine"}, {"arti", std::string("\xC3\x28", 2)}};
                     })),
         {},
         join({fixed_fields(66),
               length_and_count(2),
               tag_failure("the value of tag 2 is not valid UTF-8 text"),
               {"record 66 2 16 44100 / 2 trck / ||||"}})},
        {"invalid_utf8_in_first_tag",
         test::build_qolm(changed(plain,
                                  [](QolmSpec& s) {
                                      // The byte 0xFF never occurs in UTF-8. Failing on the first
                                      // record lists nothing, and the end marker read lands on
                                      // "arti", which produces the warning. The header is 46 + 6 +
                                      // 9 + 4 = 65 bytes.
                                      s.tags = {{"trck", "\xFF"}, {"arti", "Band"}};
                                  })),
         {},
         join({fixed_fields(65),
               length_and_count(2),
               tag_failure("the value of tag 1 is not valid UTF-8 text"),
               {kNoLeaf, "record 65 2 16 44100 / 2  / ||||"}})},
        // One record more counted than written: "leaf" and the first frame
        // byte are read as a record, and the next bytes as the end marker.
        {"tag_count_past_the_records",
         test::build_qolm(changed(plain,
                                  [](QolmSpec& s) {
                                      s.tags = {{"trck", "A"}};
                                      // The extra record is read without error, so the labels and
                                      // title are set from "A" the tagged way, and the warning has
                                      // the tagged path's capital "No".
                                      s.tag_count = 2;
                                  })),
         {},
         join({fixed_fields(56),
               length_and_count(2),
               {"title: A - qolm zarno", "labelaudio9: Track name: A",
                "labelaudio10: Artist name: ", "labelaudio11: Album name : ",
                "labelaudio12: Track number: ", "labelaudio13: Year : \n",
                "> No b'leaf' found, trying to process anyway",
                "record 56 2 16 44100 / 2 trck,leaf / A||||"}})},
        {"end_marker_cut",
         cut_at(changed(plain, [](QolmSpec& s) { s.frames.clear(); }), 48),
         {},
         join({fixed_fields(50),
               {"> Track length: 0 m 0s", "labelaudiolength: Length: 0m 0s",
                "labelmetaitems: Metadata items: 0\n", "> 0 metadata items detected",
                "title: qolm zarno", "> Apparently no track metadata", "labelaudio9: Track name: ",
                "labelaudio10: Artist name: ", "labelaudio11: Album name : ",
                "labelaudio12: Track number: ", "labelaudio13: Year : \n\n", kNoLeaf,
                "record 50 2 16 44100 / 0  / ||||"}})},
        {"read_error_at_the_start", test::build_qolm(plain), 0, {read1, io_error, kPreviousRecord}},
        {"read_error_in_sample_rate",
         test::build_qolm(plain),
         20,
         {"> Headersize is: 50", "> Number of channels: 2", "> Bitdepth is 16", read1, io_error,
          "record 50 2 16 96000 / 5 trck,arti,albm,year,tnum / Old|Prev|LP|1980|9"}},
        // The tags fall back, then the end marker's read fails the same way.
        {"read_error_in_second_tag", test::build_qolm(tagged), 57,
         join({fixed_fields(88),
               length_and_count(5),
               tag_failure("cannot read 'disk.qolm': Input/output error"),
               {read1, io_error, after_tags + "trck / ||||"}})},
        // A failing end marker read takes the fallback too, even after a
        // complete reading of the tags, and fails again there.
        {"read_error_in_end_marker_untagged", test::build_qolm(plain), 46,
         join({fixed_fields(50),
               length_and_count(0),
               {"> Apparently no track metadata", "labelaudio9: Track name: ",
                "labelaudio10: Artist name: ", "labelaudio11: Album name : ",
                "labelaudio12: Track number: ", "labelaudio13: Year : \n\n"},
               tag_failure("cannot read 'disk.qolm': Input/output error"),
               {read1, io_error, "record 50 2 16 44100 / 0  / ||||"}})},
        {"read_error_in_end_marker_tagged", test::build_qolm(tagged), 84,
         join({fixed_fields(88),
               length_and_count(5),
               {"title: Song by Band - qolm zarno", "labelaudio9: Track name: Song",
                "labelaudio10: Artist name: Band", "labelaudio11: Album name : ",
                "labelaudio12: Track number: 3", "labelaudio13: Year : 1999\n"},
               tag_failure("cannot read 'disk.qolm': Input/output error"),
               {read1, io_error, after_tags + "trck,arti,albm,year,tnum / ||||"}})},
    };
}

class ReaderTranscript : public ::testing::TestWithParam<TranscriptCase> {};

// The previous file is read into the same context first, so the record starts full and the summary
// shows which fields the failing reading overwrites.
TEST_P(ReaderTranscript, EveryLineLabelAndTitleInOrder) {
    const TranscriptCase& c = GetParam();
    ConsoleCapture console(false);
    TranscriptUi ui(console);
    AppContext ctx(ui);
    const std::vector<unsigned char> previous = test::build_qolm(previous_file());
    MemoryByteSource first(previous);
    read_qolm_header(ctx, first);
    // Every expected summary is written against this baseline, so the case stops if the baseline
    // does not match.
    ASSERT_EQ(record_summary(ctx.file.snapshot()), kPreviousRecord);
    // Drops the first reading's entries and marks its lines as seen, so the transcript holds only
    // this case's reading.
    ui.restart();

    // A set fails_after wraps the bytes in FailingSource and fails with an exception. A plain cut
    // ends in a short read instead, which gives the "expected ... found" reasons.
    if (c.fails_after) {
        FailingSource source(c.bytes, *c.fails_after);
        read_qolm_header(ctx, source);
    } else {
        MemoryByteSource source(c.bytes);
        read_qolm_header(ctx, source);
    }
    std::vector<std::string> transcript = ui.finish();
    // The summary goes last, so one comparison covers both the transcript and the record.
    transcript.push_back(record_summary(ctx.file.snapshot()));
    EXPECT_EQ(transcript, c.transcript);
}

INSTANTIATE_TEST_SUITE_P(HalfWay, ReaderTranscript, ::testing::ValuesIn(transcript_cases()),
                         [](const auto& p) { return p.param.name; });

TEST(Utf8, ValidAndInvalidSequences) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    // Two-byte and four-byte sequences are both accepted.
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    // utf8_length counts code points, not bytes: these five bytes make 3.
    EXPECT_EQ(utf8_length("\xC3\xA9t\xC3\xA9"), 3u);
}

}  // namespace
}  // namespace qz
