// The writer's plan, from tables: which input feeds which channels, the
// sample conversion and frame counts per bit depth, how shorter and longer
// inputs are padded and cut, the output's name and header, and the console
// lines, refusals and failures of a run. The paths of the inputs and of the
// output folder do not exist: planning opens nothing.

#include "creator/create_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qz {
namespace {

// Every scenario's WAV header size, and every Slot helper's file size, uses this value, so samples
// start at byte 44.
constexpr std::uint64_t kWavHeader = 44;

// One filled slot, as opening it would show it.
struct Slot {
    // A slot opens by default: an empty error means opening it succeeds.
    Slot(std::uint64_t size_, bool mono_ = false, std::string error_ = "")
        : size(size_), mono(mono_), error(std::move(error_)) {}
    std::uint64_t size;  // whole file, WAV header included
    bool mono;
    std::string error;  // what opening it reports; "" = it opens
};
using Slots = std::array<std::optional<Slot>, 3>;

// 16-bit inputs behind a 44-byte WAV header.
Slot stereo(std::uint64_t frames) { return {kWavHeader + frames * 4}; }
// A 16-bit mono frame is 2 bytes and a stereo frame 4, so mono(600) is a 1244-byte file and
// stereo(600) a 2444-byte one.
Slot mono(std::uint64_t frames) { return {kWavHeader + frames * 2, true}; }
// An input whose samples take `bytes`, whatever their format.
Slot samples(std::uint64_t bytes, bool is_mono = false) { return {kWavHeader + bytes, is_mono}; }

// A request as the Creator makes it after probing `slots`, named "mix",
// written into /out; and what opening its slots shows.
struct Scenario {
    CreateRequest request;
    // Indexed like the request's slots. An entry stays default-constructed where its slot is
    // empty.
    std::array<InputFile, 3> files;

    CreatePlan plan() const { return plan_create(request, files); }
};

// Slot paths count from 1, so slot index 1 becomes /in/slot2.wav. Only filled slots get a path, a
// mono flag and a file entry.
Scenario scenario(const Slots& slots, unsigned bits = 16) {
    Scenario given;
    CreateRequest& r = given.request;
    r.qolmname = "mix";
    r.samplerate = 44100;
    r.bitdepth = bits;
    r.headsizewav = kWavHeader;
    r.customdir = "/out";
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (!slots[s]) continue;
        r.wav[s] = "/in/slot" + std::to_string(s + 1) + ".wav";
        r.mono[s] = slots[s]->mono;
        given.files[s] = {slots[s]->size, slots[s]->error, std::nullopt};
    }
    return given;
}

// Unsigned big-endian field of the header.
std::uint64_t field(const std::vector<unsigned char>& header, std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = at; i < at + size; ++i) v = (v << 8) | header.at(i);
    return v;
}

// A string literal's bytes, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // N − 1 drops the terminating NUL of the literal. Passing a length keeps any embedded zero
    // bytes, where a plain const char* constructor would stop at the first one.
    return std::string(literal, N - 1);
}

template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    // gtest names each instantiation after its row, so row names must be unique and made of
    // letters, digits and underscores only.
    return info.param.name;
}

// ------------------------------------------------------------ layouts

struct Role {
    std::size_t slot;
    unsigned samples_per_frame, first_channel, channels;
    bool spread;
    // Defaulted equality compares every field, so whole vectors of roles can be compared with
    // EXPECT_EQ.
    bool operator==(const Role&) const = default;
};

// Prints a channel range on failure. For example, {0, 1, 0, 2, true} shows as "{slot 0, 1 per
// frame -> channels 0..1, spread}".
std::ostream& operator<<(std::ostream& os, const Role& r) {
    return os << "{slot " << r.slot << ", " << r.samples_per_frame << " per frame -> channels "
              << r.first_channel << ".." << r.first_channel + r.channels - 1
              << (r.spread ? ", spread" : "") << "}";
}

struct LayoutRow {
    std::string name;
    Slots slots;
    bool quadro = false, hexa = false;
    unsigned channels;
    std::vector<Role> roles;
};

void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class PlanLayout : public ::testing::TestWithParam<LayoutRow> {};

// The channel count must also be written in the 3-byte header field at offset 12. Each input's
// path must be copied from the request slot it comes from.
TEST_P(PlanLayout, InputsFeedTheirChannels) {
    const LayoutRow& row = GetParam();
    Scenario given = scenario(row.slots);
    given.request.quadro = row.quadro;
    given.request.hexa = row.hexa;
    const CreatePlan plan = given.plan();
    ASSERT_EQ(plan.verdict, CreatePlan::Verdict::Write) << plan.error;
    EXPECT_EQ(plan.channels, row.channels);
    EXPECT_EQ(field(plan.header, 12, 3), row.channels);
    std::vector<Role> roles;
    for (const InputRole& r : plan.inputs) {
        roles.push_back({r.slot, r.samples_per_frame, r.first_channel, r.channels, r.spread()});
        EXPECT_EQ(r.path, given.request.wav[r.slot]);
    }
    EXPECT_EQ(roles, row.roles);
}

// Both hold 600 frames but differ in file size: 2444 and 1244 bytes.
const Slot kStereo = stereo(600), kMono = mono(600);
const std::optional<Slot> kEmpty;

// Inputs take consecutive pairs, and a mono input is spread over its pair. A lone input with the
// quad or hexa flag keeps all its channels, and with both flags it is quad. With slots 2 and 3
// filled, slot 3 comes first; slots 1 and 3 keep their order.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanLayout,
    ::testing::Values(
        LayoutRow{"OneStereo", {kStereo, kEmpty, kEmpty}, false, false, 2, {{0, 2, 0, 2, false}}},
        LayoutRow{"OneMonoSpreadOverAPair",
                  {kMono, kEmpty, kEmpty},
                  false,
                  false,
                  2,
                  {{0, 1, 0, 2, true}}},
        LayoutRow{"LoneQuadKeepsItsOrder",
                  {samples(4800), kEmpty, kEmpty},
                  true,
                  false,
                  4,
                  {{0, 4, 0, 4, false}}},
        LayoutRow{"LoneHexaKeepsItsOrder",
                  {samples(4800), kEmpty, kEmpty},
                  false,
                  true,
                  6,
                  {{0, 6, 0, 6, false}}},
        // A stale mono flag does not make a 4-channel input mono.
        LayoutRow{"LoneQuadIgnoresAMonoFlag",
                  {samples(4800, true), kEmpty, kEmpty},
                  true,
                  false,
                  4,
                  {{0, 4, 0, 4, false}}},
        LayoutRow{"LoneInputWithBothFlagsIsQuad",
                  {samples(4800), kEmpty, kEmpty},
                  true,
                  true,
                  4,
                  {{0, 4, 0, 4, false}}},
        LayoutRow{"TwoStereo",
                  {kStereo, kStereo, kEmpty},
                  false,
                  false,
                  4,
                  {{0, 2, 0, 2, false}, {1, 2, 2, 2, false}}},
        LayoutRow{"MonoThenStereo",
                  {kMono, kStereo, kEmpty},
                  false,
                  false,
                  4,
                  {{0, 1, 0, 2, true}, {1, 2, 2, 2, false}}},
        LayoutRow{"ThreeStereo",
                  {kStereo, kStereo, kStereo},
                  false,
                  false,
                  6,
                  {{0, 2, 0, 2, false}, {1, 2, 2, 2, false}, {2, 2, 4, 2, false}}},
        LayoutRow{"ThreeWithMonoInTheMiddle",
                  {kStereo, kMono, kStereo},
                  false,
                  false,
                  6,
                  {{0, 2, 0, 2, false}, {1, 1, 2, 2, true}, {2, 2, 4, 2, false}}},
        LayoutRow{"Slots2And3TakeSlot3First",
                  {kEmpty, kStereo, kMono},
                  false,
                  false,
                  4,
                  {{2, 1, 0, 2, true}, {1, 2, 2, 2, false}}},
        LayoutRow{"Slots1And3KeepTheirOrder",
                  {kStereo, kEmpty, kMono},
                  false,
                  false,
                  4,
                  {{0, 2, 0, 2, false}, {2, 1, 2, 2, true}}},
        LayoutRow{"OnlySlot2", {kEmpty, kStereo, kEmpty}, false, false, 2, {{1, 2, 0, 2, false}}},
        LayoutRow{"OnlySlot3Mono", {kEmpty, kEmpty, kMono}, false, false, 2, {{2, 1, 0, 2, true}}}),
    row_name<LayoutRow>);

// ------------------------------------------------------------ bit depths

struct DepthRow {
    std::string name;
    unsigned bits;
    Slots slots;
    bool quadro = false, hexa = false;
    SampleConversion conversion;
    unsigned bytes_per_sample;
    std::uint64_t frames, data_size;
};

void PrintTo(const DepthRow& row, std::ostream* os) { *os << row.name; }

class PlanDepth : public ::testing::TestWithParam<DepthRow> {};

// Bit depth is in the 2 bytes at 15, sample rate in the 4 bytes at 17 and data size in the 10
// bytes at 21. Whole-frame inputs write every planned frame.
TEST_P(PlanDepth, ConversionAndSizes) {
    const DepthRow& row = GetParam();
    Scenario given = scenario(row.slots, row.bits);
    given.request.quadro = row.quadro;
    given.request.hexa = row.hexa;
    const CreatePlan plan = given.plan();
    ASSERT_EQ(plan.verdict, CreatePlan::Verdict::Write) << plan.error;
    EXPECT_EQ(plan.conversion, row.conversion);
    EXPECT_EQ(plan.bytes_per_sample, row.bytes_per_sample);
    EXPECT_EQ(plan.frames, row.frames);
    EXPECT_EQ(plan.frames_written, row.frames);
    EXPECT_EQ(field(plan.header, 15, 2), row.bits);
    EXPECT_EQ(field(plan.header, 17, 4), 44100u);
    EXPECT_EQ(field(plan.header, 21, 10), row.data_size);
}

// Frames are the first input's sample bytes over its own frame size: 176400 / (2 × 2) = 44100, and
// 4800 / (2 × 3) = 800. Data size counts the output's channels. A mono first input of 88200 bytes
// gives 44100 frames, and feeding 4 channels it gives 44100 × 4 × 2 = 352800.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanDepth,
    ::testing::Values(DepthRow{"Stereo8IsRecentred",
                               8,
                               {samples(4800), kEmpty, kEmpty},
                               false,
                               false,
                               SampleConversion::Recentre8,
                               1,
                               2400,
                               4800},
                      // One second of 16-bit stereo at 44.1 kHz in a 176,444-byte file.
                      DepthRow{"Stereo16OneSecond",
                               16,
                               {samples(176400), kEmpty, kEmpty},
                               false,
                               false,
                               SampleConversion::Swap16,
                               2,
                               44100,
                               176400},
                      DepthRow{"Stereo24",
                               24,
                               {samples(4800), kEmpty, kEmpty},
                               false,
                               false,
                               SampleConversion::Swap24,
                               3,
                               800,
                               4800},
                      // A mono first input sets the length by its own frames.
                      DepthRow{"MonoFirstThenStereo16",
                               16,
                               {samples(88200, true), samples(176400), kEmpty},
                               false,
                               false,
                               SampleConversion::Swap16,
                               2,
                               44100,
                               352800},
                      DepthRow{"MonoFirstThenStereo8",
                               8,
                               {samples(300, true), samples(600), kEmpty},
                               false,
                               false,
                               SampleConversion::Recentre8,
                               1,
                               300,
                               1200},
                      DepthRow{"ThreeStereo16",
                               16,
                               {samples(176400), samples(176400), samples(176400)},
                               false,
                               false,
                               SampleConversion::Swap16,
                               2,
                               44100,
                               529200},
                      DepthRow{"ThreeStereo24",
                               24,
                               {samples(600), samples(600), samples(600)},
                               false,
                               false,
                               SampleConversion::Swap24,
                               3,
                               100,
                               1800},
                      DepthRow{"Quad8",
                               8,
                               {samples(400), kEmpty, kEmpty},
                               true,
                               false,
                               SampleConversion::Recentre8,
                               1,
                               100,
                               400},
                      DepthRow{"Hexa24",
                               24,
                               {samples(1800), kEmpty, kEmpty},
                               false,
                               true,
                               SampleConversion::Swap24,
                               3,
                               100,
                               1800}),
    row_name<DepthRow>);

// ------------------------------------------------------------ lengths

struct LengthRow {
    std::string name;
    Slots slots;
    bool quadro = false;
    // 0 uses the request's WAV header size. ManualHeaderSkipsAFrame sets 48: a 10-frame file of 84
    // bytes then has 36 sample bytes, that is 9 frames.
    std::uint64_t manualheader = 0;
    // frames is what the first input's bytes reach, counting a final part-frame. frames_written
    // leaves out that part-frame when it is not written.
    std::uint64_t frames, frames_written;
    // Per input, in plan order: the sample bytes read, the frames of silence added after them and
    // the bytes left unread.
    std::vector<std::uint64_t> read_bytes, pad_frames, cut_bytes;
    std::string warning;  // "" = none
};

void PrintTo(const LengthRow& row, std::ostream* os) { *os << row.name; }

class PlanLengths : public ::testing::TestWithParam<LengthRow> {};

// Every input here is 16-bit, so the data size field is frames_written × channels × 2. The console
// lines are the output path, followed by the warning only when the inputs differ in length.
TEST_P(PlanLengths, FirstInputSetsTheLength) {
    const LengthRow& row = GetParam();
    Scenario given = scenario(row.slots);
    given.request.quadro = row.quadro;
    given.request.manualheader = row.manualheader;
    const CreatePlan plan = given.plan();
    ASSERT_EQ(plan.verdict, CreatePlan::Verdict::Write) << plan.error;
    EXPECT_EQ(plan.frames, row.frames);
    EXPECT_EQ(plan.frames_written, row.frames_written);
    EXPECT_EQ(field(plan.header, 21, 10), row.frames_written * plan.channels * 2);
    std::vector<std::uint64_t> read, pad, cut;
    for (const InputRole& r : plan.inputs) {
        read.push_back(r.read_bytes);
        pad.push_back(r.pad_frames);
        cut.push_back(r.cut_bytes);
    }
    EXPECT_EQ(read, row.read_bytes);
    EXPECT_EQ(pad, row.pad_frames);
    EXPECT_EQ(cut, row.cut_bytes);
    std::vector<std::string> lines = {plan.path};
    if (!row.warning.empty()) lines.push_back(row.warning);
    EXPECT_EQ(plan.lines, lines);
}

// The warning for two inputs names them as a pair; the one for three does not.
const std::string kTwoDiffer =
    "Error. Your two stereo wav files are of different lengths. Trying to parse anyway.";
const std::string kThreeDiffer =
    "Error. Your stereo wav files are of different lengths. Trying to parse anyway.";

// stereo(120) after 300 frames: 480 bytes are read and 180 frames padded. stereo(400): 1200 of
// 1600 bytes are read and 400 cut. samples(41) is 10 frames and a byte, so 11 are planned, 10
// written and 1 byte cut. Quad samples(82) is 10 frames of 8 bytes plus 2, so the last frame is
// dropped; samples(84) has two samples in it, so it is padded out. Slot{48} holds one frame, so 9
// are padded.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanLengths,
    ::testing::Values(
        LengthRow{"EqualPair",
                  {stereo(300), stereo(300), kEmpty},
                  false,
                  0,
                  300,
                  300,
                  {1200, 1200},
                  {0, 0},
                  {0, 0},
                  ""},
        LengthRow{"ShorterSecondIsPadded",
                  {stereo(300), stereo(120), kEmpty},
                  false,
                  0,
                  300,
                  300,
                  {1200, 480},
                  {0, 180},
                  {0, 0},
                  kTwoDiffer},
        LengthRow{"LongerSecondIsCut",
                  {stereo(300), stereo(400), kEmpty},
                  false,
                  0,
                  300,
                  300,
                  {1200, 1200},
                  {0, 0},
                  {0, 400},
                  kTwoDiffer},
        // Same frames, different file sizes: still reported.
        LengthRow{"MonoFirstStereoSecond",
                  {mono(300), stereo(300), kEmpty},
                  false,
                  0,
                  300,
                  300,
                  {600, 1200},
                  {0, 0},
                  {0, 0},
                  kTwoDiffer},
        LengthRow{"ShortMonoThird",
                  {stereo(300), stereo(300), mono(7)},
                  false,
                  0,
                  300,
                  300,
                  {1200, 1200, 14},
                  {0, 0, 293},
                  {0, 0, 0},
                  kThreeDiffer},
        LengthRow{"ThreeEqual",
                  {stereo(50), stereo(50), stereo(50)},
                  false,
                  0,
                  50,
                  50,
                  {200, 200, 200},
                  {0, 0, 0},
                  {0, 0, 0},
                  ""},
        // The last frame is planned but has no second sample: not written.
        LengthRow{"FirstEndsOneByteIntoAFrame",
                  {samples(41), kEmpty, kEmpty},
                  false,
                  0,
                  11,
                  10,
                  {41},
                  {0},
                  {1},
                  ""},
        LengthRow{"FirstEndsOneSampleIntoAFrame",
                  {samples(42), kEmpty, kEmpty},
                  false,
                  0,
                  11,
                  10,
                  {42},
                  {0},
                  {2},
                  ""},
        // A sample and a byte: written, its second sample cut short.
        LengthRow{"FirstEndsASampleAndAByteIn",
                  {samples(43), kEmpty, kEmpty},
                  false,
                  0,
                  11,
                  11,
                  {43},
                  {1},
                  {0},
                  ""},
        LengthRow{"MonoFirstEndsInACutSample",
                  {samples(21, true), kEmpty, kEmpty},
                  false,
                  0,
                  11,
                  11,
                  {21},
                  {1},
                  {0},
                  ""},
        LengthRow{"QuadEndsOneSampleIn",
                  {samples(82), kEmpty, kEmpty},
                  true,
                  0,
                  11,
                  10,
                  {82},
                  {0},
                  {2},
                  ""},
        LengthRow{"QuadEndsTwoSamplesIn",
                  {samples(84), kEmpty, kEmpty},
                  true,
                  0,
                  11,
                  11,
                  {84},
                  {1},
                  {0},
                  ""},
        LengthRow{"SecondEndsInsideItsLastFrame",
                  {stereo(10), samples(38), kEmpty},
                  false,
                  0,
                  10,
                  10,
                  {40, 38},
                  {0, 1},
                  {0, 0},
                  kTwoDiffer},
        // Every input skips the same header; a second input of one frame is
        // silence after it.
        LengthRow{"SecondOneFrameLong",
                  {stereo(10), Slot{48}, kEmpty},
                  false,
                  0,
                  10,
                  10,
                  {40, 4},
                  {0, 9},
                  {0, 0},
                  kTwoDiffer},
        LengthRow{"ManualHeaderSkipsAFrame",
                  {stereo(10), kEmpty, kEmpty},
                  false,
                  48,
                  9,
                  9,
                  {36},
                  {0},
                  {0},
                  ""}),
    row_name<LengthRow>);

// ------------------------------------------------------------ names

struct NameRow {
    std::string name;
    std::string qolmname, customdir, output_path;
    bool hexa = false;
    std::string file_name, path;
    std::vector<std::string> notes;  // lines before the path
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class PlanName : public ::testing::TestWithParam<NameRow> {};

// Besides the path, the final console line must give the file name and the channel count.
TEST_P(PlanName, OutputNameAndPath) {
    const NameRow& row = GetParam();
    Scenario given = scenario({kStereo, kEmpty, kEmpty});
    given.request.qolmname = row.qolmname;
    given.request.customdir = row.customdir;
    given.request.output_path = row.output_path;
    given.request.hexa = row.hexa;
    const CreatePlan plan = given.plan();
    ASSERT_EQ(plan.verdict, CreatePlan::Verdict::Write) << plan.error;
    EXPECT_EQ(plan.file_name, row.file_name);
    EXPECT_EQ(plan.path, row.path);
    std::vector<std::string> lines = row.notes;
    lines.push_back(row.path);
    EXPECT_EQ(plan.lines, lines);
    EXPECT_EQ(plan.exported_line, "File exported as " + row.file_name + " with " +
                                      std::to_string(plan.channels) + " channels");
}

// The untitled notes name the file with its channel count, here 2.
const std::vector<std::string> kUntitled2 = {"You did not specify a name for your .qolm file.",
                                             "Exporting as untitled.2.qolm."};

// An empty or blank name becomes untitled.<channels>.qolm, with two notes first. Trailing blanks
// are trimmed. With no folder, the path is the bare file name. An output path overrides both name
// and folder: the file name is its last component, and no notes are printed.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanName,
    ::testing::Values(
        NameRow{"NoNameIsUntitled", "", "/out", "", false, "untitled.2.qolm",
                "/out/untitled.2.qolm", kUntitled2},
        NameRow{"BlankNameIsUntitled", " \t ", "/out", "", false, "untitled.2.qolm",
                "/out/untitled.2.qolm", kUntitled2},
        NameRow{
            "UntitledHexa",
            "",
            "/out",
            "",
            true,
            "untitled.6.qolm",
            "/out/untitled.6.qolm",
            {"You did not specify a name for your .qolm file.", "Exporting as untitled.6.qolm."}},
        NameRow{"TypedName", "mix", "/out", "", false, "mix.2.qolm", "/out/mix.2.qolm", {}},
        NameRow{"TrailingBlanksTrimmed",
                "song  ",
                "/out",
                "",
                false,
                "song.2.qolm",
                "/out/song.2.qolm",
                {}},
        NameRow{
            "NoFolderMeansWorkingDirectory", "mix", "", "", false, "mix.2.qolm", "mix.2.qolm", {}},
        // A caller that names the file itself gets no untitled notes.
        NameRow{"OutputPathNamesTheFile",
                "",
                "/out",
                "/x/made by cli.qolm",
                false,
                "made by cli.qolm",
                "/x/made by cli.qolm",
                {}},
        NameRow{"BareOutputPath", "mix", "/out", "made.qolm", false, "made.qolm", "made.qolm", {}}),
    row_name<NameRow>);

// ------------------------------------------------------------ header and tags

struct TagRow {
    std::string name;
    TrackTags tags;
    std::string from_tags_marker;  // header bytes from offset 41 on
};

void PrintTo(const TagRow& row, std::ostream* os) { *os << row.name; }

class PlanTags : public ::testing::TestWithParam<TagRow> {};

// The header is 41 fixed bytes plus the tag section. Bytes 0–7 hold the two markers, the 4 bytes
// at 8 hold the header's own length, and bytes 31–40 are zero.
TEST_P(PlanTags, HeaderBytes) {
    const TagRow& row = GetParam();
    Scenario given = scenario({kStereo, kEmpty, kEmpty});
    given.request.tags = row.tags;
    const CreatePlan plan = given.plan();
    ASSERT_EQ(plan.verdict, CreatePlan::Verdict::Write) << plan.error;
    const std::vector<unsigned char>& h = plan.header;
    ASSERT_EQ(h.size(), 41 + row.from_tags_marker.size());
    EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "qolmpcmb");
    EXPECT_EQ(field(h, 8, 4), h.size());
    EXPECT_EQ(std::vector<unsigned char>(h.begin() + 31, h.begin() + 41),
              std::vector<unsigned char>(10, 0));
    EXPECT_EQ(std::string(h.begin() + 41, h.end()), row.from_tags_marker);
}

// If every tag is blank, the section is "tags", a zero count and "leaf". If any value is
// non-blank, all five records are written, with the fourth and fifth fields swapped into year then
// tnum. Values are trimmed, and each length byte counts bytes, so arti's five-byte value has
// length 5.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanTags,
    ::testing::Values(TagRow{"NoTags", {}, bytes("tags\0leaf")},
                      TagRow{"BlanksOnlyAreNoTags", {" ", "\t", "", "  ", ""}, bytes("tags\0leaf")},
                      // track, artist, album, tracknum, year; records go trck arti albm year tnum.
                      TagRow{"TrimmedInFileOrder",
                             {"Song \t", "Band", "", "7  ", "1999 "},
                             bytes("tags\x05trck\x04Songarti\x04"
                                   "Bandalbm\x00year\x04"
                                   "1999tnum\x01"
                                   "7leaf")},
                      TagRow{"OneValueWritesAllFive",
                             {"", "", "", "", "2024"},
                             bytes("tags\x05trck\x00"
                                   "arti\x00"
                                   "albm\x00"
                                   "year\x04"
                                   "2024tnum\x00leaf")},
                      TagRow{"LengthsCountUtf8Bytes",
                             {"", "Caf\xc3\xa9", "", "", ""},
                             bytes("tags\x05trck\x00"
                                   "arti\x05"
                                   "Caf\xc3\xa9"
                                   "albm\x00"
                                   "year\x00"
                                   "tnum\x00leaf")}),
    row_name<TagRow>);

// ------------------------------------------------------------ verdicts

struct VerdictRow {
    std::string name;
    Slots slots;
    // May be empty; the test only calls it when set.
    std::function<void(CreateRequest&)> change;
    CreatePlan::Verdict verdict;
    std::vector<std::string> lines;
    std::string error;
};

void PrintTo(const VerdictRow& row, std::ostream* os) { *os << row.name; }

class PlanVerdict : public ::testing::TestWithParam<VerdictRow> {};

// On Refuse the reason is in the lines and the error is empty. On Fail the error holds the reason,
// and the lines hold whatever was printed before it.
TEST_P(PlanVerdict, LinesAndRefusals) {
    const VerdictRow& row = GetParam();
    Scenario given = scenario(row.slots);
    if (row.change) row.change(given.request);
    const CreatePlan plan = given.plan();
    EXPECT_EQ(plan.verdict, row.verdict);
    EXPECT_EQ(plan.lines, row.lines);
    EXPECT_EQ(plan.error, row.error);
}

using Verdict = CreatePlan::Verdict;
const Slots kOne = {kStereo, kEmpty, kEmpty}, kTwo = {kStereo, kStereo, kEmpty},
            kThree = {kStereo, kStereo, kStereo};
const std::string kQuadOnly =
    "Can only convert 4 channel wav into 4 channel .qolm. Not add any more wavs.";
const std::string kHexaOnly =
    "Can only convert 6 channel wav into 6 channel .qolm. Not add any more wavs.";
// The error a slot reports on opening is passed through as the plan's error without change.
const std::string kNoOpen = "Could not open /in/slot2.wav: No such file or directory";

// The checks run in this order: refusal of extra inputs, the name notes, bit depth, the output
// path line, input opening, then each input's whole-frame check. Rates from 1 to 768000 Hz are
// written. Tags over 255 bytes after trimming fail. SecondInputDoesNotOpen prints mix.4 because
// the channel count comes from the filled slots. Slot{47} leaves 47 − 44 = 3 bytes, less than a
// 4-byte frame.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanVerdict,
    ::testing::Values(
        VerdictRow{"Written", kOne, nullptr, Verdict::Write, {"/out/mix.2.qolm"}, ""},
        VerdictRow{"NoSlotFilled",
                   {kEmpty, kEmpty, kEmpty},
                   nullptr,
                   Verdict::Refuse,
                   {"Error. Please select 1 to 3 .wav files to create your .qolm file.",
                    "They should each be the same exact size"},
                   ""},
        VerdictRow{"QuadProbeWithTwoInputs",
                   kTwo,
                   [](CreateRequest& r) { r.quadro = true; },
                   Verdict::Refuse,
                   {"NUMCHAN SETTING ISSUE", kQuadOnly},
                   ""},
        VerdictRow{"QuadProbeWithThreeInputs",
                   kThree,
                   [](CreateRequest& r) { r.quadro = true; },
                   Verdict::Refuse,
                   {"NUMCHAN SETTING ISSUE", kQuadOnly},
                   ""},
        VerdictRow{"HexaProbeWithTwoInputs",
                   kTwo,
                   [](CreateRequest& r) { r.hexa = true; },
                   Verdict::Refuse,
                   {"NUMCHAN SETTING ISSUE", kHexaOnly},
                   ""},
        VerdictRow{"HexaProbeWithThreeInputs",
                   kThree,
                   [](CreateRequest& r) { r.hexa = true; },
                   Verdict::Refuse,
                   {"NUMCHAN SETTING ISSUE", kHexaOnly},
                   ""},
        // The refusal comes before anything about the name or the format.
        VerdictRow{"RefusalBeforeNameAndDepth",
                   kTwo,
                   [](CreateRequest& r) {
                       // Two inputs with the quad flag are refused outright. The empty name and
                       // the 32-bit depth, each of which would change the outcome on its own, are
                       // never reached.
                       r.quadro = true;
                       r.qolmname = "";
                       r.bitdepth = 32;
                   },
                   Verdict::Refuse,
                   {"NUMCHAN SETTING ISSUE", kQuadOnly},
                   ""},
        VerdictRow{"BitDepth32",
                   kOne,
                   [](CreateRequest& r) { r.bitdepth = 32; },
                   Verdict::Fail,
                   {},
                   "Bit depth 32 is not supported; wav files of 8, 16 or 24 bits can be "
                   "converted."},
        // The untitled notes come first, the output path never.
        VerdictRow{"BitDepth0Untitled", kOne,
                   [](CreateRequest& r) {
                       // The untitled notes are printed before the depth check fails, so they
                       // appear in the lines while the output path does not.
                       r.bitdepth = 0;
                       r.qolmname = "";
                   },
                   Verdict::Fail, kUntitled2,
                   "Bit depth 0 is not supported; wav files of 8, 16 or 24 bits can be "
                   "converted."},
        VerdictRow{"SampleRate768kHz",
                   kOne,
                   [](CreateRequest& r) { r.samplerate = 768000; },
                   Verdict::Write,
                   {"/out/mix.2.qolm"},
                   ""},
        VerdictRow{"SampleRate1Hz",
                   kOne,
                   [](CreateRequest& r) { r.samplerate = 1; },
                   Verdict::Write,
                   {"/out/mix.2.qolm"},
                   ""},
        VerdictRow{"SampleRateAbove768kHz",
                   kOne,
                   [](CreateRequest& r) { r.samplerate = 768001; },
                   Verdict::Fail,
                   {},
                   "A sample rate of 768001 Hz cannot be written; wav files of 1 Hz to 768 kHz "
                   "can be converted."},
        VerdictRow{"SampleRateAtTheFieldsLimit",
                   kOne,
                   [](CreateRequest& r) { r.samplerate = 0xFFFFFFFFu; },
                   Verdict::Fail,
                   {},
                   "A sample rate of 4294967295 Hz cannot be written; wav files of 1 Hz to 768 "
                   "kHz can be converted."},
        VerdictRow{"SampleRateZero",
                   kOne,
                   [](CreateRequest& r) { r.samplerate = 0; },
                   Verdict::Fail,
                   {},
                   "A sample rate of 0 Hz cannot be written; wav files of 1 Hz to 768 kHz can be "
                   "converted."},
        VerdictRow{"AlbumOf256Bytes",
                   kOne,
                   [](CreateRequest& r) { r.tags.album = std::string(256, 'a'); },
                   Verdict::Fail,
                   {},
                   "The album name is 256 bytes long; a tag can hold at most 255 bytes."},
        VerdictRow{"YearOf300Bytes",
                   kOne,
                   [](CreateRequest& r) { r.tags.year = std::string(300, '1'); },
                   Verdict::Fail,
                   {},
                   "The year is 300 bytes long; a tag can hold at most 255 bytes."},
        VerdictRow{"TrackNumberOf256Bytes",
                   kOne,
                   [](CreateRequest& r) { r.tags.tracknum = std::string(256, '1'); },
                   Verdict::Fail,
                   {},
                   "The track number is 256 bytes long; a tag can hold at most 255 bytes."},
        VerdictRow{"TagOf255BytesAndBlanks",
                   kOne,
                   [](CreateRequest& r) { r.tags.track = std::string(255, 'x') + "  "; },
                   Verdict::Write,
                   {"/out/mix.2.qolm"},
                   ""},
        VerdictRow{"SecondInputDoesNotOpen",
                   {kStereo, Slot{0, false, kNoOpen}, kEmpty},
                   nullptr,
                   Verdict::Fail,
                   {"/out/mix.4.qolm"},
                   kNoOpen},
        VerdictRow{"DepthFailsBeforeAnInputThatDoesNotOpen",
                   {kStereo, Slot{0, false, kNoOpen}, kEmpty},
                   [](CreateRequest& r) { r.bitdepth = 12; },
                   Verdict::Fail,
                   {},
                   "Bit depth 12 is not supported; wav files of 8, 16 or 24 bits can be "
                   "converted."},
        VerdictRow{"InputThatDoesNotOpenFailsBeforeTheHeaderCheck",
                   {Slot{44}, Slot{0, false, kNoOpen}, kEmpty},
                   nullptr,
                   Verdict::Fail,
                   {"/out/mix.4.qolm"},
                   kNoOpen},
        VerdictRow{"WavHeaderAsLongAsTheFirstInput",
                   {Slot{44}, kEmpty, kEmpty},
                   nullptr,
                   Verdict::Fail,
                   {"/out/mix.2.qolm"},
                   "wav file 1 (/in/slot1.wav) has no whole frame: 0 bytes of samples after its "
                   "44-byte header, and a frame takes 4."},
        VerdictRow{"FirstInputShorterThanAFrame",
                   {Slot{47}, kEmpty, kEmpty},
                   nullptr,
                   Verdict::Fail,
                   {"/out/mix.2.qolm"},
                   "wav file 1 (/in/slot1.wav) has no whole frame: 3 bytes of samples after its "
                   "44-byte header, and a frame takes 4."},
        VerdictRow{"ManualHeaderBeyondTheFirstInput",
                   kOne,
                   [](CreateRequest& r) { r.manualheader = 5000; },
                   Verdict::Fail,
                   {"/out/mix.2.qolm"},
                   "wav file 1 (/in/slot1.wav) has no whole frame: 0 bytes of samples after its "
                   "5000-byte header, and a frame takes 4."},
        // A later input with nothing to give is refused as well.
        VerdictRow{"SecondInputAllHeader",
                   {kStereo, Slot{44}, kEmpty},
                   nullptr,
                   Verdict::Fail,
                   {"/out/mix.4.qolm"},
                   "wav file 2 (/in/slot2.wav) has no whole frame: 0 bytes of samples after its "
                   "44-byte header, and a frame takes 4."}),
    row_name<VerdictRow>);

}  // namespace
}  // namespace qz
