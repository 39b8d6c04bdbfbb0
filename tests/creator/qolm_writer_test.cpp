// The .qolm writer: header and tags byte for byte, the frame conversion read
// back through the header reader and compared sample by sample with the WAV
// samples, the refusals, and what is left on disk when a run fails.

#include "creator/qolm_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "format/byte_source.h"
#include "format/qolm_reader.h"
#include "support/recording_ui_bridge.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

using test::Bytes;

// One generated WAV input: its channel count, its length in frames, and the seed passed to
// test_pcm, so that inputs in different slots carry different samples.
struct Input {
    unsigned channels = 2;
    std::uint64_t frames = 100;
    unsigned seed = 0;
};

struct ReadBack {
    OpenFileRecord record;
    std::vector<std::int32_t> samples;  // all frames, interleaved
    Bytes bytes;
};

// Reads a written file with the program's header reader and decodes its
// frames from the header length on.
ReadBack read_back(const std::string& path) {
    // The header reader works on an AppContext over a recording UI bridge. Its console output is
    // captured inside the inner block, and the record is read from ctx.file afterwards.
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    {
        ConsoleCapture quiet;
        FileByteSource source(path);
        read_qolm_header(ctx, source);
    }
    ReadBack r;
    r.record = ctx.file.snapshot();
    r.bytes = test::read_file(path);
    // Bytes per sample come from the bit depth the reader found. Samples are decoded big-endian
    // from headsize00 to the end of the file, and the loop condition drops any trailing partial
    // sample.
    const unsigned bps = static_cast<unsigned>(r.record.bitdepth00 / 8);
    for (std::size_t i = r.record.headsize00; i + bps <= r.bytes.size(); i += bps) {
        std::uint32_t raw = 0;
        for (unsigned b = 0; b < bps; ++b) raw = (raw << 8) | r.bytes[i + b];
        // Sign extension by xor and subtract. For 16 bits, raw 0xFFFE becomes 0x7FFE, minus 0x8000
        // wraps to -2. An 8-bit byte 0x80 becomes -128, so 8-bit output is read as signed.
        const std::uint32_t sign = 1u << (bps * 8 - 1);
        r.samples.push_back(static_cast<std::int32_t>((raw ^ sign) - sign));
    }
    return r;
}

// Reads bytes 21 to 30 big-endian. The first two of those ten bytes are shifted out of the 64-bit
// value, so only the last eight count.
std::uint64_t data_size_field(const Bytes& file) {
    std::uint64_t v = 0;
    for (int i = 21; i < 31; ++i) v = (v << 8) | file[i];
    return v;
}

// Each test gets a fresh scratch directory and a console capture, so console.lines() holds only
// what that test's runs printed.
class WriterTest : public ::testing::Test {
  protected:
    test::ScratchDir dir;
    ConsoleCapture console;

    // Writes a WAV for `in` and returns its path.
    std::string make_wav(const std::string& name, const Input& in, unsigned bits,
                         std::uint32_t fmt_size = 16) {
        test::WavSpec s;
        s.channels = in.channels;
        s.bits = bits;
        s.fmt_size = fmt_size;
        s.data = test::test_pcm(in.frames, in.channels, bits, in.seed);
        const std::string path = dir.file(name);
        test::write_file(path, test::build_wav(s));
        return path;
    }

    // Every request writes into the scratch directory at 44100 Hz and assumes a 44-byte WAV header
    // unless a test changes it.
    CreateRequest request(unsigned bits = 16) {
        CreateRequest r;
        r.samplerate = 44100;
        r.bitdepth = bits;
        r.headsizewav = 44;
        r.customdir = dir.path();
        return r;
    }
};

// ------------------------------------------------------------ frame layouts

struct LayoutCase {
    // source[p] is the 0-based slot that feeds output pair p. Single-source layouts, whether
    // stereo, mono, quad or hexa, list just that one slot.
    std::string name;
    unsigned bits;
    std::array<std::optional<Input>, 3> slots;
    bool quadro = false, hexa = false;
    unsigned channels;
    // Output channel pair p comes from slot source[p] (0-based).
    std::vector<int> source;
};

using Slots = std::array<std::optional<Input>, 3>;
const std::optional<Input> none;

// The output length follows the first slot in source order. ShorterInputsPadded expects zeros
// after the 120-frame and 7-frame inputs run out, and LongerInputsCut stops every input at 50
// frames.
std::vector<LayoutCase> layout_cases() {
    const Input st{2, 300, 1}, st2{2, 300, 2}, st3{2, 300, 3}, mono{1, 300, 4};
    return {
        {"Stereo16", 16, Slots{st, none, none}, false, false, 2, {0}},
        {"Mono16SpreadOverPair", 16, Slots{mono, none, none}, false, false, 2, {0}},
        {"Quad16KeepsOrder", 16, Slots{Input{4, 200, 5}, none, none}, true, false, 4, {0}},
        {"Hexa24KeepsOrder", 24, Slots{Input{6, 200, 6}, none, none}, false, true, 6, {0}},
        {"TwoStereo16", 16, Slots{st, st2, none}, false, false, 4, {0, 1}},
        {"ThreeStereo24", 24, Slots{st, st2, st3}, false, false, 6, {0, 1, 2}},
        {"ThreeStereo8", 8, Slots{st, st2, st3}, false, false, 6, {0, 1, 2}},
        {"MonoFirstStereoSecond", 16, Slots{mono, st2, none}, false, false, 4, {0, 1}},
        {"Slots2And3TakeSlot3First", 16, Slots{none, st2, st3}, false, false, 4, {2, 1}},
        {"Slots1And3MonoInSlot3", 16, Slots{st, none, mono}, false, false, 4, {0, 2}},
        {"OnlySlot2", 24, Slots{none, st2, none}, false, false, 2, {1}},
        {"OnlySlot3Mono8", 8, Slots{none, none, mono}, false, false, 2, {2}},
        {"ShorterInputsPadded",
         16,
         Slots{st, Input{2, 120, 7}, Input{1, 7, 8}},
         false,
         false,
         6,
         {0, 1, 2}},
        {"LongerInputsCut", 16, Slots{Input{2, 50, 9}, st2, mono}, false, false, 6, {0, 1, 2}},
    };
}

class WriterLayout : public WriterTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(WriterLayout, FramesMatchWavSamples) {
    const LayoutCase& c = GetParam();
    CreateRequest r = request(c.bits);
    r.quadro = c.quadro;
    r.hexa = c.hexa;
    r.qolmname = "mix";
    std::array<std::vector<std::int32_t>, 3> wav_samples;
    // Expected samples are decoded from regenerated PCM with the same seed, not read back from the
    // WAV file.
    for (std::size_t s = 0; s < 3; ++s) {
        if (!c.slots[s]) continue;
        const Input& in = *c.slots[s];
        r.wav[s] = make_wav("in" + std::to_string(s) + ".wav", in, c.bits);
        r.mono[s] = in.channels == 1;
        wav_samples[s] = test::decode_wav_samples(
            test::test_pcm(in.frames, in.channels, c.bits, in.seed), c.bits);
    }
    // A mono flag on an empty slot plays no part.
    for (std::size_t s = 0; s < 3; ++s) {
        // Empty slots are marked mono on purpose, so a layout only passes if the writer ignores
        // the flag where there is no input.
        if (!c.slots[s]) r.mono[s] = true;
    }

    const CreateResult result = create_qolm(r);
    ASSERT_EQ(result.outcome, CreateResult::Outcome::Written);
    // Output names follow "<name>.<channels>.qolm". A lone mono input still gives a 2-channel
    // file.
    const std::string name = "mix." + std::to_string(c.channels) + ".qolm";
    EXPECT_EQ(result.file_name, name);
    EXPECT_EQ(result.path, dir.file(name));
    EXPECT_EQ(console.lines().back(),
              "File exported as " + name + " with " + std::to_string(c.channels) + " channels");

    const ReadBack back = read_back(dir.file(name));
    EXPECT_EQ(back.record.numchan00, c.channels);
    EXPECT_EQ(back.record.bitdepth00, c.bits);
    EXPECT_EQ(back.record.samplerate00, 44100u);
    // With no tags the header is 50 bytes.
    EXPECT_EQ(back.record.headsize00, 50u);

    // Slots2And3TakeSlot3First lists slot 3 first, so slot 3 fills the first pair and sets the
    // frame count.
    const Input& first = *c.slots[static_cast<std::size_t>(c.source[0])];
    const std::uint64_t frames = first.frames;
    ASSERT_EQ(back.samples.size(), frames * c.channels);
    // The size field holds the sample bytes. For Stereo16 that is 300 frames × 2 channels × 2
    // bytes = 1200.
    EXPECT_EQ(data_size_field(back.bytes), frames * c.channels * (c.bits / 8));

    for (std::uint64_t f = 0; f < frames; ++f) {
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            // Layouts with several inputs take pair ch/2. In ThreeStereo24, channel 5 (0-based) is
            // pair 2, which is slot source[2], channel 1.
            const std::size_t slot =
                static_cast<std::size_t>(c.source[c.source.size() == 1 ? 0 : ch / 2]);
            const Input& in = *c.slots[slot];
            // A mono input supplies its only channel to both sides of its pair. A single
            // multichannel input maps channels one to one.
            const unsigned src_ch = in.channels == 1 ? 0 : c.source.size() == 1 ? ch : ch % 2;
            // Frames past an input's own length must read back as zero.
            const std::int32_t want =
                f < in.frames ? wav_samples[slot][f * in.channels + src_ch] : 0;
            ASSERT_EQ(back.samples[f * c.channels + ch], want)
                << "frame " << f << " channel " << ch + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, WriterLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& row) { return row.param.name; });

// ------------------------------------------------------------ header and tags

TEST_F(WriterTest, HeaderOfTheOneSecondExample) {
    CreateRequest r = request();
    r.wav[0] = make_wav("take.wav", Input{2, 44100, 0}, 16);
    ASSERT_EQ(test::read_file(r.wav[0]).size(), 176444u);
    const CreateResult result = create_qolm(r);
    ASSERT_EQ(result.outcome, CreateResult::Outcome::Written);
    EXPECT_EQ(result.file_name, "untitled.2.qolm");
    const Bytes file = test::read_file(dir.file("untitled.2.qolm"));
    ASSERT_EQ(file.size(), 176450u);
    const Bytes want = {'q', 'o', 'l',  'm',  'p',  'c', 'm',  'b',  0,   0,   0,  0x32, 0,
                        0,   2,   0,    0x10, 0,    0,   0xAC, 0x44, 0,   0,   0,  0,    0,
                        0,   0,   0x02, 0xB1, 0x10, 0,   0,    0,    0,   0,   0,  0,    0,
                        0,   0,   't',  'a',  'g',  's', 0,    'l',  'e', 'a', 'f'};
    // Byte 11 (header length) and bytes 21 to 30 (data size) are the same fields that other tests
    // here read directly.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 50), want);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "You did not specify a name for your .qolm file.",
                                   "Exporting as untitled.2.qolm.", dir.file("untitled.2.qolm"),
                                   "File exported as untitled.2.qolm with 2 channels"}));
}

// Trailing blanks and tabs are trimmed from the name and from the tags. The tags are written as
// trck, arti, albm, year, tnum, which differs from the request's order. Each entry is a 4-byte id,
// a length byte and the text: 9 + 9 + 5 (empty album) + 9 + 6, plus 50, gives 88. The empty album
// still gets a zero-length entry and counts in the 5.
TEST_F(WriterTest, TagsAreTrimmedAndWrittenInOrder) {
    CreateRequest r = request();
    r.wav[0] = make_wav("take.wav", Input{2, 10, 0}, 16);
    r.qolmname = "song  ";
    r.tags = {"Song \t", "Band", "", "7  ", "1999 "};  // track, artist, album, tracknum, year
    const CreateResult result = create_qolm(r);
    EXPECT_EQ(result.file_name, "song.2.qolm");
    EXPECT_EQ(result.header_length, 88u);  // 50 + 9 + 9 + 5 + 9 + 6
    const Bytes file = test::read_file(dir.file("song.2.qolm"));
    // The slice runs from "tags" at byte 41 to the end of the header: 4 + 1 count byte + 38 entry
    // bytes + "leaf" = 47.
    const std::string tags(file.begin() + 41, file.begin() + 88);
    EXPECT_EQ(tags, std::string("tags\x05trck\x04Songarti\x04"
                                "Bandalbm\x00year\x04"
                                "1999tnum\x01"
                                "7leaf",
                                47));
    EXPECT_EQ(file[11], 88);
    const ReadBack back = read_back(dir.file("song.2.qolm"));
    EXPECT_EQ(back.record.trackname, "Song");
    EXPECT_EQ(back.record.yearnum, "1999");
    EXPECT_EQ(back.record.tracknum, "7");
    // 10 frames × 2 channels.
    EXPECT_EQ(back.samples.size(), 20u);
}

// Whitespace-only tags and name count as absent. The tag count byte at 45 is zero and "leaf"
// follows it directly, keeping the header at 50.
TEST_F(WriterTest, BlankTagsAndBlankNameCountAsNone) {
    CreateRequest r = request();
    r.wav[0] = make_wav("take.wav", Input{1, 10, 0}, 16);
    r.qolmname = "   ";
    r.tags = {" ", "", "  ", "", ""};
    const CreateResult result = create_qolm(r);
    EXPECT_EQ(result.file_name, "untitled.2.qolm");
    EXPECT_EQ(result.header_length, 50u);
    const Bytes file = test::read_file(dir.file("untitled.2.qolm"));
    EXPECT_EQ(file[45], 0);
    EXPECT_EQ(std::string(file.begin() + 46, file.begin() + 50), "leaf");
}

// ------------------------------------------------------------ sample details

TEST_F(WriterTest, EightBitIsRecentred) {
    test::WavSpec s;
    s.channels = 2;
    s.bits = 8;
    s.data = {128, 255, 0, 127, 129, 1};
    test::write_file(dir.file("b.wav"), test::build_wav(s));
    CreateRequest r = request(8);
    r.wav[0] = dir.file("b.wav");
    create_qolm(r);
    const Bytes file = test::read_file(dir.file("untitled.2.qolm"));
    EXPECT_EQ(Bytes(file.begin() + 50, file.end()), (Bytes{0x00, 0x7F, 0x80, 0xFF, 0x01, 0x81}));
}

TEST_F(WriterTest, ManualHeaderIsSkippedForEveryInput) {
    // Both inputs carry 4 extra bytes before the samples that the override skips.
    test::WavSpec s;
    // An 18-byte fmt chunk makes the real WAV header 46 bytes.
    s.fmt_size = 18;
    s.extra_chunks = {};
    s.data = test::test_pcm(5, 2, 16);
    Bytes a = test::build_wav(s);
    test::write_file(dir.file("a.wav"), a);
    test::write_file(dir.file("b.wav"), a);
    CreateRequest r = request();
    r.wav = {dir.file("a.wav"), dir.file("b.wav"), ""};
    r.headsizewav = 44;  // the detected length would be 46
    // manualheader overrides headsizewav for every input. Skipping 50 bytes drops one 4-byte
    // stereo frame, so 5 frames become 4. The output has 4 channels because there are two stereo
    // inputs.
    r.manualheader = 50;
    create_qolm(r);
    const ReadBack back = read_back(dir.file("untitled.4.qolm"));
    const auto wav = test::decode_wav_samples(s.data, 16);
    // 46 + 4 bytes skipped: the first frame of the WAV is dropped.
    ASSERT_EQ(back.samples.size(), 4u * 4);
    // Channel 0 comes from the left side of a.wav, and channel 3 from the right side of b.wav.
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(back.samples[f * 4 + 0], wav[(f + 1) * 2]);
        EXPECT_EQ(back.samples[f * 4 + 3], wav[(f + 1) * 2 + 1]);
    }
}

struct RaggedCase {
    std::string name;
    std::size_t extra_bytes;  // after 10 whole stereo 16-bit frames
    std::uint64_t frames;     // frames written
    bool breaks;
};

class WriterRagged : public WriterTest, public ::testing::WithParamInterface<RaggedCase> {};

// The WAV carries 10 stereo 16-bit frames (40 bytes) plus 0 to 3 tail bytes. One or two leftover
// bytes are an incomplete frame: it is dropped and the break line is printed. With three bytes, an
// 11th frame is written.
TEST_P(WriterRagged, DataSizeFieldCountsWrittenFrames) {
    const RaggedCase& c = GetParam();
    Bytes data = test::test_pcm(10, 2, 16);
    const Bytes tail = {0x34, 0x12, 0xFE};
    // The cast to long is needed for iterator arithmetic, and the value is at most 3.
    data.insert(data.end(), tail.begin(), tail.begin() + static_cast<long>(c.extra_bytes));
    test::WavSpec s;
    s.data = data;
    test::write_file(dir.file("r.wav"), test::build_wav(s));
    CreateRequest r = request();
    r.wav[0] = dir.file("r.wav");
    const CreateResult result = create_qolm(r);
    EXPECT_EQ(result.frames, c.frames);
    const ReadBack back = read_back(dir.file("untitled.2.qolm"));
    // 4 bytes per frame (2 channels × 2 bytes), and the file holds only the 50-byte header and
    // those frames.
    EXPECT_EQ(data_size_field(back.bytes), c.frames * 4);
    EXPECT_EQ(back.bytes.size(), 50 + c.frames * 4);
    const auto lines = console.lines();
    const bool printed =
        std::find(lines.begin(), lines.end(),
                  "Breaking, no more data to read/write (1 createqolm())") != lines.end();
    EXPECT_EQ(printed, c.breaks);
    if (c.frames == 11) {
        // The cut second sample is the signed integer of the byte present.
        EXPECT_EQ(back.samples[20], 0x1234);
        EXPECT_EQ(back.samples[21], -2);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, WriterRagged,
                         ::testing::Values(RaggedCase{"WholeFrames", 0, 10, false},
                                           RaggedCase{"OneByteLeft", 1, 10, true},
                                           RaggedCase{"OneSampleLeft", 2, 10, true},
                                           RaggedCase{"SampleAndAByteLeft", 3, 11, false}),
                         [](const auto& row) { return row.param.name; });

TEST_F(WriterTest, DifferentLengthsAreReportedAndWritten) {
    CreateRequest r = request();
    r.wav = {make_wav("a.wav", Input{2, 10, 1}, 16), make_wav("b.wav", Input{2, 11, 2}, 16), ""};
    create_qolm(r);
    // Index 3 is the fourth console line of the run. With two inputs the warning says "two
    // stereo".
    EXPECT_EQ(console.lines()[3],
              "Error. Your two stereo wav files are of different lengths. Trying to parse anyway.");
    // Clearing the capture makes index 3 refer to the second run, whose three-input warning drops
    // "two". The 6-channel file is still written.
    console.clear();
    r.wav[2] = make_wav("c.wav", Input{2, 10, 3}, 16);
    create_qolm(r);
    EXPECT_EQ(console.lines()[3],
              "Error. Your stereo wav files are of different lengths. Trying to parse anyway.");
    EXPECT_TRUE(test::file_exists(dir.file("untitled.6.qolm")));
}

// ------------------------------------------------------------ refusals

TEST_F(WriterTest, NoInputIsRefused) {
    // A request with no WAV path prints two lines and creates nothing in the output folder.
    const CreateResult result = create_qolm(request());
    EXPECT_EQ(result.outcome, CreateResult::Outcome::Refused);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "Error. Please select 1 to 3 .wav files to create your .qolm file.",
                  "They should each be the same exact size"}));
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

struct NumchanCase {
    std::string name;
    bool quadro, hexa;
    int inputs;
    std::string line;
};

class WriterNumchan : public WriterTest, public ::testing::WithParamInterface<NumchanCase> {};

// With quadro or hexa set, any second or third input is refused before anything is written. The
// directory listing must be unchanged and exactly two lines printed.
TEST_P(WriterNumchan, MoreInputsAfterAMultichannelProbeAreRefused) {
    const NumchanCase& c = GetParam();
    CreateRequest r = request();
    r.quadro = c.quadro;
    r.hexa = c.hexa;
    for (int i = 0; i < c.inputs; ++i) {
        r.wav[static_cast<std::size_t>(i)] =
            make_wav("in" + std::to_string(i) + ".wav", Input{}, 16);
    }
    const auto before = test::list_dir(dir.path());
    EXPECT_EQ(create_qolm(r).outcome, CreateResult::Outcome::Refused);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"NUMCHAN SETTING ISSUE", c.line}));
    EXPECT_EQ(test::list_dir(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterNumchan,
    ::testing::Values(
        NumchanCase{"QuadTwo", true, false, 2,
                    "Can only convert 4 channel wav into 4 channel .qolm. Not add any more wavs."},
        NumchanCase{"QuadThree", true, false, 3,
                    "Can only convert 4 channel wav into 4 channel .qolm. Not add any more wavs."},
        NumchanCase{"HexaTwo", false, true, 2,
                    "Can only convert 6 channel wav into 6 channel .qolm. Not add any more wavs."},
        NumchanCase{"HexaThree", false, true, 3,
                    "Can only convert 6 channel wav into 6 channel .qolm. Not add any more wavs."}),
    [](const auto& row) { return row.param.name; });

struct FailCase {
    std::string name;
    // Spoils a valid request in one way. The thrown CreateError's message must contain
    // message_part.
    std::function<void(CreateRequest&, const test::ScratchDir&)> spoil;
    std::string message_part;
};

class WriterFailure : public WriterTest, public ::testing::WithParamInterface<FailCase> {};

// A run that cannot complete leaves no file behind and an existing target as
// it was.
TEST_P(WriterFailure, NothingLeftBehindAndTargetUntouched) {
    const FailCase& c = GetParam();
    CreateRequest r = request();
    r.qolmname = "keep";
    r.wav = {make_wav("a.wav", Input{2, 100, 1}, 16), "", ""};
    const Bytes old = {'o', 'l', 'd'};
    test::write_file(dir.file("keep.2.qolm"), old);
    c.spoil(r, dir);
    // The listing is taken after spoil, so a directory that spoil creates, as in
    // TargetIsADirectory, counts as already present.
    const auto before = test::list_dir(dir.path());
    try {
        create_qolm(r);
        // Reached only if create_qolm returns normally. Any exception other than CreateError
        // leaves the test and fails it.
        FAIL() << "no error";
    } catch (const CreateError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::list_dir(dir.path()), before);
    EXPECT_EQ(test::read_file(dir.file("keep.2.qolm")), old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterFailure,
    ::testing::Values(
        FailCase{"BitDepth32", [](CreateRequest& r, auto&) { r.bitdepth = 32; }, "Bit depth 32"},
        FailCase{"BitDepth0", [](CreateRequest& r, auto&) { r.bitdepth = 0; }, "Bit depth 0"},
        FailCase{"HeaderAtFileSize", [](CreateRequest& r, auto&) { r.manualheader = 444; },
                 "has no whole frame"},
        FailCase{"HeaderBeyondFile", [](CreateRequest& r, auto&) { r.manualheader = 100000; },
                 "has no whole frame"},
        FailCase{"TagTooLong",
                 [](CreateRequest& r, auto&) { r.tags.album = std::string(256, 'a'); },
                 "album name is 256 bytes"},
        FailCase{"MissingSecondInput",
                 [](CreateRequest& r, const test::ScratchDir& d) { r.wav[2] = d.file("nope.wav"); },
                 "cannot open"},
        FailCase{"InputIsADirectory",
                 [](CreateRequest& r, const test::ScratchDir& d) { r.wav[0] = d.path(); },
                 "not a regular file"},
        FailCase{"TargetIsADirectory",
                 [](CreateRequest& r, const test::ScratchDir& d) {
                     r.qolmname = "sub";
                     ::mkdir(d.file("sub.2.qolm").c_str(), 0755);
                 },
                 "not a regular file"},
        FailCase{"MissingOutputFolder",
                 [](CreateRequest& r, const test::ScratchDir& d) { r.customdir = d.file("no"); },
                 "Could not create"}),
    [](const auto& row) { return row.param.name; });

TEST_F(WriterTest, TagOf255BytesIsAccepted) {
    CreateRequest r = request();
    r.wav[0] = make_wav("a.wav", Input{2, 3, 1}, 16);
    r.tags.track = std::string(255, 'x');
    const CreateResult result = create_qolm(r);
    // 50 + 5 empty entries × 5 bytes gives 75, plus 255 for the track text. Length 255 is the
    // largest that fits; 256 throws in TagTooLong.
    EXPECT_EQ(result.header_length, 75u + 255);
    EXPECT_EQ(read_back(dir.file("untitled.2.qolm")).record.trackname, std::string(255, 'x'));
}

// A write that fails half-way (the file size limit stands in for a full disk)
// removes the partial file and keeps the old target.
TEST_F(WriterTest, WriteFailureMidwayCleansUp) {
    CreateRequest r = request();
    r.qolmname = "big";
    // 1<<20 frames × 4 bytes is 4 MiB, so the write passes the limit midway.
    r.wav[0] = make_wav("a.wav", Input{2, 1 << 20, 1}, 16);  // 4 MiB of samples
    const Bytes old = {'o', 'l', 'd'};
    test::write_file(dir.file("big.2.qolm"), old);
    const auto before = test::list_dir(dir.path());

    // With SIGXFSZ ignored, a write past the 1 MiB soft limit fails with an error instead of
    // killing the test process. Both the limit and the handler are restored before the checks.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        create_qolm(r);
    } catch (const CreateError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_NE(message.find("Could not write " + dir.file("big.2.qolm")), std::string::npos)
        << message;
    EXPECT_EQ(test::list_dir(dir.path()), before);
    EXPECT_EQ(test::read_file(dir.file("big.2.qolm")), old);
}

TEST_F(WriterTest, ExistingTargetIsReplacedWhole) {
    CreateRequest r = request();
    r.qolmname = "again";
    test::write_file(dir.file("again.2.qolm"), Bytes(100000, 0xAA));
    r.wav[0] = make_wav("a.wav", Input{2, 10, 1}, 16);
    create_qolm(r);
    // 50 + 10 frames × 4 bytes = 90. The old 100000-byte file does not survive, and the listing
    // shows no leftover extra file.
    EXPECT_EQ(test::read_file(dir.file("again.2.qolm")).size(), 90u);
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"a.wav", "again.2.qolm"}));
}

TEST_F(WriterTest, WithoutCustomDirTheFileLandsInTheWorkingDirectory) {
    CreateRequest r = request();
    // An empty customdir yields a path relative to the working directory. The test changes into
    // the scratch directory and returns before any expectation runs.
    r.customdir = "";
    r.qolmname = "here";
    r.wav[0] = make_wav("a.wav", Input{2, 10, 1}, 16);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const CreateResult result = create_qolm(r);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(result.path, "here.2.qolm");
    // A name was given, so the no-name lines are absent and the path is the first line printed.
    EXPECT_EQ(console.lines()[0], "here.2.qolm");
    EXPECT_TRUE(test::file_exists(dir.file("here.2.qolm")));
}

TEST_F(WriterTest, ProgressReachesTheTotal) {
    CreateRequest r = request();
    r.wav[0] = make_wav("a.wav", Input{2, 300000, 1}, 16);
    std::vector<std::uint64_t> done;
    CreateCallbacks cb;
    // The total passed to the progress callback is the frame count of the input.
    cb.on_progress = [&](std::uint64_t d, std::uint64_t total) {
        EXPECT_EQ(total, 300000u);
        done.push_back(d);
    };
    int started = 0;
    cb.on_started = [&] { ++started; };
    std::vector<std::string> lines;
    cb.line = [&](std::string_view l) { lines.emplace_back(l); };
    create_qolm(r, cb);
    EXPECT_EQ(started, 1);
    // Progress comes in more than one report, never goes down, and ends at the total. When a line
    // callback is set, lines go there instead of to the console.
    ASSERT_GT(done.size(), 1u);  // more than one block
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), 300000u);
    EXPECT_EQ(lines.back(), "File exported as untitled.2.qolm with 2 channels");
    EXPECT_TRUE(console.lines().empty());  // the callback took the lines
}

}  // namespace
}  // namespace qz
