// The `qolm` executable's commands on files built byte by byte: usage errors
// and help, what `create` refuses and warns about, `info` as text and JSON,
// `export` at the sample boundaries, refusals and warnings, atomic
// replacement of the output, and the progress bar on a terminal.

#include <gtest/gtest.h>

#include <ostream>

#include "cli/broken_files.h"
#include "cli/cli_runner.h"
#include "support/qolm_builder.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

using test::contains;
using test::run_qolm;
using test::RunResult;

// ---- usage and help -------------------------------------------------------

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::string phrase;  // expected on standard error
};
// Lets gtest show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class WrongUsage : public ::testing::TestWithParam<UsageCase> {};

// Usage errors must exit with 2, apart from the status 1 that the refusal tests below expect, and
// must print nothing on standard output.
TEST_P(WrongUsage, ExitsWithTwoAndSaysWhy) {
    const RunResult r = run_qolm(GetParam().args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().phrase)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// The name generator turns each case's name into the test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WrongUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "Usage: qolm COMMAND"},
        UsageCase{"UnknownCommand", {"play", "x.qolm"}, "unknown command 'play'"},
        UsageCase{"InfoWithoutFile", {"info"}, "no FILE given"},
        UsageCase{"InfoUnknownOption", {"info", "--xml", "a.qolm"}, "unknown option '--xml'"},
        UsageCase{"VerifyWithoutFile", {"verify"}, "no FILE given"},
        UsageCase{"ExportWithoutOutput", {"export", "a.qolm"}, "no output file given"},
        UsageCase{
            "ExportTwoInputs", {"export", "a.qolm", "b.qolm", "-o", "x.wav"}, "exactly one input"},
        UsageCase{"ExportOutputWithoutValue", {"export", "a.qolm", "-o"}, "needs a value"},
        UsageCase{"CreateWithoutOutput", {"create", "a.wav"}, "no output file given"},
        UsageCase{"CreateWithoutInput", {"create", "-o", "x.qolm"}, "no input WAV file"},
        UsageCase{
            "CreateFourInputs", {"create", "-o", "x.qolm", "a", "b", "c", "d"}, "at most three"},
        UsageCase{"OutputTwice",
                  {"create", "-o", "x.qolm", "--output=y.qolm", "a.wav"},
                  "more than once"},
        UsageCase{"FlagWithValue", {"info", "--json=yes", "a.qolm"}, "takes no value"},
        UsageCase{"TagTooLong",
                  {"create", "-o", "x.qolm", "--title", std::string(256, 'x'), "a.wav"},
                  "256 bytes long"},
        UsageCase{"TagNotUtf8",
                  {"create", "-o", "x.qolm", "--artist", "B\xff", "a.wav"},
                  "--artist is not UTF-8"}),
    [](const auto& p) { return p.param.name; });

// Four spellings are tried for each command; the last shows that --help still wins after a file
// operand.
TEST(Help, EveryCommandDescribesItselfWithStatusZero) {
    for (const std::string cmd : {"info", "verify", "export", "create"}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {cmd, "--help"}, {cmd, "-h"}, {"help", cmd}, {cmd, "x", "--help"}}) {
            const RunResult r = run_qolm(args);
            EXPECT_EQ(r.status, 0) << cmd;
            // rfind at position 0 is a starts-with check.
            EXPECT_EQ(r.out.rfind("Usage: qolm " + cmd, 0), 0u) << r.out;
            EXPECT_TRUE(contains(r.out, "Exit status")) << r.out;
        }
    }
    const RunResult r = run_qolm({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* cmd : {"info", "create", "export", "verify"}) {
        // Each command must appear in the top-level list indented by two spaces and followed by a
        // space.
        EXPECT_TRUE(contains(r.out, std::string("  ") + cmd + " ")) << r.out;
    }
}

TEST(Version, IsTheProjectVersionFromTheBuild) {
    const RunResult r = run_qolm({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // QOLM_VERSION must be a string literal defined by the build, since it is joined to the
    // neighbouring literals at compile time.
    EXPECT_EQ(r.out, "qolm " QOLM_VERSION "\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// ---- create: refusals and warnings -----------------------------------------

test::WavSpec wav(unsigned channels = 2, unsigned bits = 16, std::uint32_t rate = 44100,
                  std::uint64_t frames = 100) {
    test::WavSpec s;
    s.channels = channels;
    s.bits = bits;
    s.rate = rate;
    // The sample bytes come from test_pcm for frames × channels at the given depth; frames = 0
    // gives a file without samples, as NoSamples needs.
    s.data = test::test_pcm(frames, channels, bits);
    return s;
}

// Overwrites bytes 20 and 21, which are the format code, low byte first, in a WAV whose fmt chunk
// directly follows the 12-byte RIFF header. For example, code 3 becomes 03 00.
test::Bytes with_format_code(test::WavSpec spec, std::uint16_t code) {
    test::Bytes b = test::build_wav(spec);
    b[20] = static_cast<unsigned char>(code & 0xFF);
    b[21] = static_cast<unsigned char>(code >> 8);
    return b;
}

struct RefusalCase {
    std::string name;
    // Factories, so each run writes fresh bytes; they are written as in1.wav, in2.wav and so on,
    // in list order.
    std::vector<std::function<test::Bytes()>> inputs;
    std::size_t culprit;  // index of the input the message must name
    std::string phrase;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

auto file_of(test::WavSpec spec) {
    // Captures the spec by value, so the lambda stays valid after the caller's WavSpec is gone.
    return [spec] { return test::build_wav(spec); };
}

class CreateRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CreateRefuses, NamesTheFileAndTheReasonAndWritesNothing) {
    const RefusalCase& c = GetParam();
    test::ScratchDir dir;
    std::vector<std::string> args = {"create", "-o", dir.file("out.qolm")};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        // Input i is named in<i+1>.wav, so culprit indexes names in the same order as inputs.
        names.push_back(dir.file("in" + std::to_string(i + 1) + ".wav"));
        test::write_file(names.back(), c.inputs[i]());
        args.push_back(names.back());
    }
    // Taken after the inputs are written, so any file that create leaves behind, whether finished
    // or temporary, shows up as a difference.
    const std::vector<std::string> before = test::list_dir(dir.path());
    const RunResult r = run_qolm(args);
    // Refusals exit with 1, usage errors with 2.
    EXPECT_EQ(r.status, 1) << r.err;
    // Named as "<path>: why" or, among inputs that do not match, "(<path>) has".
    EXPECT_TRUE(contains(r.err, names[c.culprit] + ": ") ||
                contains(r.err, names[c.culprit] + ") has"))
        << r.err;
    EXPECT_TRUE(contains(r.err, c.phrase)) << r.err;
    EXPECT_EQ(test::list_dir(dir.path()), before);  // no output, no leftovers
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CreateRefuses,
    ::testing::Values(
        RefusalCase{"RatesDiffer",
                    {file_of(wav()), file_of(wav(2, 16, 48000))},
                    1,
                    ") has 48000 Hz, 16 bits, a 44-byte header"},
        RefusalCase{"DepthsDiffer",
                    {file_of(wav(1, 24)), file_of(wav(2, 16))},
                    1,
                    ") has 44100 Hz, 16 bits, a 44-byte header"},
        // Only where a stem's samples were found by the byte scan (here its
        // LIST chunk's size runs past the end of the file).
        RefusalCase{"ScannedHeaderLengthsDiffer",
                    {file_of(wav()),
                     [] {
                         test::WavSpec s = wav();
                         s.extra_chunks = {{"LIST", test::Bytes(26, 'x')}};
                         test::Bytes b = test::build_wav(s);
                         // The LIST chunk follows the 12-byte RIFF header and the 24-byte fmt
                         // chunk, so its size field is bytes 40 to 43. F0 F0 F0 7F makes it
                         // 0x7FF0F0F0, far past the end of the file. The samples then start after
                         // 36 + 8 + 26 + 8 = 78 bytes, the header length the message must report.
                         b[40] = b[41] = b[42] = 0xF0;
                         b[43] = 0x7F;
                         return b;
                     }},
                    1,
                    ") has 44100 Hz, 16 bits, a 78-byte header"},
        RefusalCase{"QuadWithAnother",
                    {file_of(wav(2)), file_of(wav(4))},
                    1,
                    "4-channel file can only be converted on its own"},
        RefusalCase{"FiveChannels", {file_of(wav(5))}, 0, "5 channels"},
        RefusalCase{"FloatSamples",
                    {[] { return with_format_code(wav(2, 32), 3); }},
                    0,
                    "not integer PCM audio (format code 3)"},
        RefusalCase{"ALaw", {[] { return with_format_code(wav(2, 8), 6); }}, 0, "format code 6"},
        RefusalCase{"TwelveBits", {file_of(wav(2, 12))}, 0, "12 bits"},
        RefusalCase{"NoDataChunk",
                    {[] {
                        test::WavSpec s = wav();
                        // With the data chunk left out, filling the samples with 0x11 keeps the
                        // byte scan from finding a "data" id among them.
                        s.data_chunk = false;
                        s.data.assign(s.data.size(), 0x11);  // no "data" anywhere
                        return test::build_wav(s);
                    }},
                    0,
                    "no \"data\" chunk"},
        RefusalCase{"NoSamples", {file_of(wav(2, 16, 44100, 0))}, 0, "has no whole frame"},
        RefusalCase{"NotAWav", {[] { return test::Bytes(100, 'z'); }}, 0, "not a RIFF/WAVE file"},
        RefusalCase{"SecondUnreadable",
                    {file_of(wav()), [] { return test::Bytes{}; }},
                    1,
                    "not a RIFF/WAVE file"}),
    [](const auto& p) { return p.param.name; });

TEST(CreateCommand, AMissingInputIsNamedWithTheSystemsReason) {
    test::ScratchDir dir;
    const RunResult r = run_qolm({"create", "-o", dir.file("o.qolm"), dir.file("none.wav")});
    // No input was written, so nothing may be created: the scratch directory must stay empty.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, dir.file("none.wav"))) << r.err;
    // The system's own text for a missing file, appended to the path.
    EXPECT_TRUE(contains(r.err, "No such file")) << r.err;
    EXPECT_TRUE(test::list_dir(dir.path()).empty());
}

TEST(CreateCommand, WarnsAboutUnequalLengthsAndLeavesBytesAfterTheDataChunkOut) {
    test::ScratchDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), out = dir.file("o.qolm");
    // a is stereo with 100 frames and b is mono with 60; together they give the 4-channel output
    // checked below.
    test::write_file(a, test::build_wav(wav(2, 16, 44100, 100)));
    test::Bytes shorter = test::build_wav(wav(1, 16, 44100, 60));
    // A chunk after the data: its size field stays that of the samples.
    for (const char c : std::string("LIST\x04\x00\x00\x00"
                                    "abcd",
                                    12)) {
        // The length 12 is passed to std::string because the literal holds NUL bytes, which would
        // otherwise end it right after "LIST\x04".
        shorter.push_back(static_cast<unsigned char>(c));
    }
    test::write_file(b, shorter);

    const RunResult r = run_qolm({"create", "-o", out, a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    // 60 mono frames; the 12 bytes of the LIST chunk are not samples.
    EXPECT_TRUE(contains(r.err, b + ": it holds 60 frames, " + a + " 100")) << r.err;
    EXPECT_TRUE(contains(r.err, "silence")) << r.err;
    // 100 frames at 44100 Hz last about 2 ms, hence 0m 0s; the frame count follows the longer
    // input.
    EXPECT_EQ(r.out, out + ": 4 channels, 16 bits, 44100 Hz, 100 frames (0m 0s)\n");
    EXPECT_EQ(run_qolm({"verify", out}).status, 0);
    // Channels 3 and 4 fall silent right after the 60th frame.
    const test::Bytes q = test::read_file(out);
    // Each frame is 4 channels of 2 bytes = 8 bytes after the 50-byte untagged header. Frame 61
    // (index 60) starts at 530, and its bytes 4 to 7 hold channels 3 and 4.
    const std::size_t frame61 = 50 + 60 * 8;
    EXPECT_EQ(test::Bytes(q.begin() + frame61 + 4, q.begin() + frame61 + 8), test::Bytes(4, 0));
}

TEST(CreateCommand, ReplacesAnExistingFileOnlyWhenTheNewOneIsComplete) {
    test::ScratchDir dir;
    const std::string in = dir.file("in.wav"), bad = dir.file("bad.wav"),
                      out = dir.file("out.qolm");
    test::write_file(in, test::build_wav(wav()));
    test::write_file(bad, test::build_wav(wav(2, 16, 8000)));
    test::write_file(out, {'o', 'l', 'd'});

    // bad has 8000 Hz against the 44100 Hz of in, so this create is refused and out must keep its
    // three old bytes.
    RunResult r = run_qolm({"create", "-o", out, in, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(test::read_file(out) == (test::Bytes{'o', 'l', 'd'}));

    r = run_qolm({"create", "-o", out, "--title", "New", in});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected size is 50 fixed header bytes, 5 × 5 bytes of tag record overhead plus the 3
    // bytes of "New", then 100 stereo 16-bit frames of 4 bytes: 50 + 28 + 400 = 478.
    EXPECT_EQ(test::read_file(out).size(), 50u + 5 * 5 + 3 + 100 * 4);
    // Only the three named files remain, so the replacement left no temporary file behind.
    EXPECT_EQ(test::list_dir(dir.path()),
              (std::vector<std::string>{"bad.wav", "in.wav", "out.qolm"}));
    // An output folder that does not exist: refused, the reason given.
    r = run_qolm({"create", "-o", dir.file("no/such/dir/x.qolm"), in});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no/such/dir/x.qolm")) << r.err;
    EXPECT_TRUE(contains(r.err, "No such file")) << r.err;
}

// ---- info ----------------------------------------------------------------

TEST(InfoCommand, ShowsTheHeaderTheTagsInOrderAndTheProblems) {
    test::ScratchDir dir;
    test::QolmSpec spec;
    spec.channels = 4;
    spec.bit_depth = 24;
    spec.rate = 48000;
    // Duplicate ids stay in file order, and an unknown id and an empty value are kept. The escape
    // sequence must be printed as the text \x1b instead of reaching the terminal.
    spec.tags = {{"trck", "Night"}, {"zzzz", "\x1b[2Jgone"}, {"trck", "Day"}, {"albm", ""}};
    // Frames are 4 channels × 3 bytes = 12 bytes. 2 s at 48000 Hz is 96000 frames = 1152000 bytes,
    // and the 5 extra bytes make the cut frame.
    spec.frames.assign(4 * 3 * 48000 * 2 + 5, 0);  // 2 s and a cut frame
    const std::string path = dir.file("a.qolm");
    test::write_file(path, test::build_qolm(spec));

    const RunResult r = run_qolm({"info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The header length is 86 = 50 + four records of 5 bytes + values of 5, 8, 3 and 0 bytes; the
    // ESC byte counts as one.
    const std::vector<std::string> expected = {
        path,
        "  channels       4",
        "  bit depth      24",
        "  sample rate    48000 Hz",
        "  header length  86 bytes",
        "  data size      1152005 bytes",
        "  length         0m 2s",
        "  tags           4",
        "    trck  Night",
        "    zzzz  \\x1b[2Jgone",
        "    trck  Day",
        "    albm  ",
        "  problem        the last frame is cut: 5 bytes are left after 96000 whole frames of 12 "
        "bytes",
    };
    EXPECT_EQ(r.out_lines(), expected);
}

TEST(InfoCommand, JsonListsEveryFileAndUnreadableOnesWithTheirError) {
    test::ScratchDir dir;
    const std::string good = dir.file("g.qolm"), odd = dir.file("o.qolm");
    test::write_file(good, test::build_qolm(test::good_spec(true)));
    test::QolmSpec spec = test::good_spec();
    spec.format = "pcmz";
    spec.tags = {{"note", "say \"hi\"\n\\"}, {"arti", "B\xff"}};
    test::write_file(odd, test::build_qolm(spec));
    // The same spec, odd tags included, now also gets a foreign magic, so info cannot read it at
    // all.
    spec.magic = "qolz";
    const std::string alien = dir.file("a.qolm");
    test::write_file(alien, test::build_qolm(spec));

    // One operand does not exist and one has a foreign magic, so the run exits with 1; each of the
    // four still gets an entry.
    const RunResult r = run_qolm({"info", "--json", good, odd, dir.file("none.qolm"), alien});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "none.qolm")) << r.err;
    EXPECT_TRUE(
        contains(r.out, "{\"file\":\"" + alien + "\",\"error\":\"" + alien + ": not a .qolm file"))
        << r.out;
    // header_length 68 = 50 + two records of 5 + 4 bytes; data_size 16 = four frames of 4 bytes.
    for (const std::string& part :
         {"[{\"file\":\"" + good +
              "\",\"magic\":\"qolm\",\"format\":\"pcmb\",\"channels\":2,"
              "\"bit_depth\":16,\"sample_rate\":44100,\"header_length\":68,"
              "\"data_size\":16,",
          std::string("\"tags\":[{\"id\":\"trck\",\"value\":\"Song\",\"utf8\":true},"
                      "{\"id\":\"arti\",\"value\":\"Band\",\"utf8\":true}]"),
          std::string("\"frames\":4,\"consistent\":true,\"problems\":[]}"),
          std::string("{\"id\":\"note\",\"value\":\"say \\\"hi\\\"\\u000a\\\\\",\"utf8\":true}"),
          std::string("{\"id\":\"arti\",\"value\":\"B\\ufffd\",\"utf8\":false}"),
          std::string("\"consistent\":false,\"problems\":[{\"code\":\"bad-format-marker\""),
          std::string("{\"code\":\"tag-not-utf8\""),
          "{\"file\":\"" + dir.file("none.qolm") + "\",\"error\":"}) {
        // The quote, newline and backslash in the note must be JSON-escaped, and the 0xFF byte
        // must be shown as U+FFFD with utf8 false.
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
    // The output must also parse as JSON holding four entries; this check runs only where python3
    // is installed.
    if (test::have_program("python3")) {
        test::write_file(dir.file("out.json"), test::Bytes(r.out.begin(), r.out.end()));
        EXPECT_EQ(std::system(("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                               "assert len(d)==4' " +
                               dir.file("out.json"))
                                  .c_str()),
                  0)
            << r.out;
    }
}

// ---- export ----------------------------------------------------------------

struct ExportCase {
    std::string name;
    std::uint32_t channels;
    std::uint16_t depth;
    std::vector<std::int32_t> samples;    // frame-major
    std::vector<unsigned char> wav_data;  // expected data chunk (without pad)
    std::uint16_t format;                 // 1 or 0xFFFE
    std::uint32_t mask;
};
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

// Reads n bytes at offset at as a little-endian number by shifting in the highest byte first: 44
// AC 00 00 gives 0xAC44 = 44100.
std::uint32_t le(const test::Bytes& b, std::size_t at, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

class ExportSamples : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportSamples, BoundaryValuesComeOutAsWavStoresThem) {
    const ExportCase& c = GetParam();
    test::ScratchDir dir;
    test::QolmSpec spec;
    spec.channels = c.channels;
    spec.bit_depth = c.depth;
    spec.rate = 32000;
    spec.frames = test::sample_bytes(c.samples, c.depth);
    const std::string in = dir.file("in.qolm"), out = dir.file("out.wav");
    test::write_file(in, test::build_qolm(spec));

    const RunResult r = run_qolm({"export", in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // An export with nothing odd about it must print nothing on standard error.
    EXPECT_TRUE(r.err.empty()) << r.err;
    const test::Bytes w = test::read_file(out);
    // The fmt chunk body is 16 bytes for plain PCM (format 1) and 40 for the extensible form
    // (0xFFFE).
    const std::size_t fmt_size = c.format == 1 ? 16 : 40;
    // 12 bytes of RIFF header plus the 8-byte fmt chunk header give 20. Adding the fmt body and
    // the 8-byte data chunk header gives 44 for plain PCM and 68 for extensible.
    const std::size_t data_at = 20 + fmt_size + 8;
    ASSERT_GE(w.size(), data_at);
    EXPECT_EQ(le(w, 16, 4), fmt_size);
    EXPECT_EQ(le(w, 20, 2), c.format);
    EXPECT_EQ(le(w, 22, 2), c.channels);
    EXPECT_EQ(le(w, 24, 4), 32000u);
    if (c.format != 1) {
        // In the extensible fmt body the channel mask sits 20 bytes in, at file offset 40.
        EXPECT_EQ(le(w, 40, 4), c.mask);
    }
    // The data chunk id must follow the fmt body directly, so no other chunk may sit in between.
    EXPECT_EQ(std::string(w.begin() + 20 + fmt_size, w.begin() + 24 + fmt_size), "data");
    EXPECT_EQ(le(w, data_at - 4, 4), c.wav_data.size());
    const test::Bytes data(w.begin() + data_at, w.begin() + data_at + c.wav_data.size());
    EXPECT_TRUE(data == c.wav_data);
    // RIFF chunks are word-aligned: an odd data chunk is followed by a pad byte.
    EXPECT_EQ(w.size(), data_at + c.wav_data.size() + c.wav_data.size() % 2);
    // The RIFF size counts everything after its own 8-byte header, pad byte included.
    EXPECT_EQ(le(w, 4, 4), w.size() - 8);
}

// 8-bit WAV samples are stored unsigned, as the value plus 128 (−1 → 0x7F, 5 → 0x85), while 16-
// and 24-bit ones are signed little-endian (0x1234 → 34 12). The 3-, 4- and 6-channel cases expect
// the extensible format, and the 3-channel one expects mask 0. The 3-byte mono case checks the pad
// byte.
INSTANTIATE_TEST_SUITE_P(
    Depths, ExportSamples,
    ::testing::Values(
        ExportCase{"Stereo8UnsignedAgain",
                   2,
                   8,
                   {-128, -1, 0, 1, 127, 5},
                   {0x00, 0x7F, 0x80, 0x81, 0xFF, 0x85},
                   1,
                   0},
        ExportCase{"Stereo16",
                   2,
                   16,
                   {-32768, -1, 0, 1, 32767, 0x1234},
                   {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x7F, 0x34, 0x12},
                   1,
                   0},
        ExportCase{"Quad24",
                   4,
                   24,
                   {-8388608, -1, 0, 8388607},
                   {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F},
                   0xFFFE,
                   0x33},
        ExportCase{"Hexa16",
                   6,
                   16,
                   {1, 2, 3, 4, 5, 6},
                   {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0},
                   0xFFFE,
                   0x633},
        ExportCase{"MonoOddLengthIsPadded", 1, 8, {-128, 0, 127}, {0x00, 0x80, 0xFF}, 1, 0},
        ExportCase{
            "ThreeChannelsWithoutPositions", 3, 8, {1, 2, 3}, {0x81, 0x82, 0x83}, 0xFFFE, 0}),
    [](const auto& p) { return p.param.name; });

struct ExportRefusal {
    std::string name;
    std::function<test::Bytes()> build;
    std::string phrase;
};
void PrintTo(const ExportRefusal& c, std::ostream* os) { *os << c.name; }

class ExportRefuses : public ::testing::TestWithParam<ExportRefusal> {};

// Each refusal exits with 1, names the input, and leaves only the input in the directory.
TEST_P(ExportRefuses, FilesWhoseSamplesCannotBeToldApart) {
    test::ScratchDir dir;
    const std::string in = dir.file("in.qolm"), out = dir.file("out.wav");
    test::write_file(in, GetParam().build());
    const RunResult r = run_qolm({"export", in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, in + ": ")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().phrase)) << r.err;
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"in.qolm"});
}

// Builds the consistent good_spec file after applying one change to its spec.
test::Bytes spec_with(std::function<void(test::QolmSpec&)> change) {
    test::QolmSpec s = test::good_spec();
    change(s);
    return test::build_qolm(s);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ExportRefuses,
    ::testing::Values(
        ExportRefusal{"NotQolm", [] { return spec_with([](auto& s) { s.magic = "RIFF"; }); },
                      "not a .qolm file"},
        ExportRefusal{"BitDepth20", [] { return spec_with([](auto& s) { s.bit_depth = 20; }); },
                      "bit depth is 20"},
        ExportRefusal{"NoChannels", [] { return spec_with([](auto& s) { s.channels = 0; }); },
                      "channel count is 0"},
        ExportRefusal{"NoRate", [] { return spec_with([](auto& s) { s.rate = 0; }); },
                      "sample rate is 0"},
        ExportRefusal{"HeaderPastEnd",
                      [] { return spec_with([](auto& s) { s.header_length = 9999; }); },
                      "shorter than its header length"},
        ExportRefusal{"TooManyChannelsForWav",
                      [] { return spec_with([](auto& s) { s.channels = 40000; }); },
                      "do not fit in a WAV file"},
        ExportRefusal{"Truncated",
                      [] {
                          // Five bytes, the magic and one more, far short of the 50-byte header.
                          return test::Bytes{'q', 'o', 'l', 'm', 'p'};
                      },
                      "ends inside the header"}),
    [](const auto& p) { return p.param.name; });

TEST(ExportCommand, OddFilesAreExportedAsPlayedWithAWarning) {
    test::ScratchDir dir;
    test::QolmSpec spec = test::good_spec();
    spec.end_marker = "lief";
    spec.data_size = 400;
    spec.frames.push_back(0x7F);  // a cut frame after the four whole ones
    const std::string in = dir.file("in.qolm"), out = dir.file("out.wav");
    test::write_file(in, test::build_qolm(spec));

    const RunResult r = run_qolm({"export", in, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto warnings = r.err_lines();
    // One warning per fault: the misspelt end marker, a data_size of 400 against the 17 bytes
    // present, and the single byte of a cut frame.
    ASSERT_EQ(warnings.size(), 3u) << r.err;
    for (const std::string& w : warnings) {
        EXPECT_EQ(w.rfind("qolm export: warning: " + in + ": ", 0), 0u) << w;
    }
    EXPECT_TRUE(contains(r.err, "exporting the 4 whole frames")) << r.err;
    EXPECT_TRUE(contains(r.err, "the cut frame is left out")) << r.err;
    const test::Bytes w = test::read_file(out);
    // In a plain PCM WAV the data chunk's size field is at offset 40.
    EXPECT_EQ(le(w, 40, 4), 16u);  // four frames of 4 bytes
    // A 44-byte plain PCM header plus 16 data bytes; the even length means no pad byte.
    EXPECT_EQ(w.size(), 44u + 16);
}

TEST(ExportCommand, AFailedExportLeavesAnExistingFileAsItWas) {
    test::ScratchDir dir;
    const std::string bad = dir.file("bad.qolm"), good = dir.file("good.qolm"),
                      out = dir.file("out.wav");
    test::write_file(bad, spec_with([](auto& s) { s.bit_depth = 32; }));
    test::write_file(good, test::build_qolm(test::good_spec()));
    test::write_file(out, {'k', 'e', 'e', 'p'});
    // A 32-bit depth is refused and so is a missing input; either way the existing out.wav must
    // keep its four bytes.
    EXPECT_EQ(run_qolm({"export", bad, "-o", out}).status, 1);
    EXPECT_TRUE(test::read_file(out) == (test::Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(run_qolm({"export", dir.file("none.qolm"), "-o", out}).status, 1);
    EXPECT_TRUE(test::read_file(out) == (test::Bytes{'k', 'e', 'e', 'p'}));

    EXPECT_EQ(run_qolm({"export", good, "-o", out}).status, 0);
    EXPECT_EQ(test::read_file(out).size(), 44u + 16);
    // After a successful replacement no temporary file remains in the directory.
    EXPECT_EQ(test::list_dir(dir.path()),
              (std::vector<std::string>{"bad.qolm", "good.qolm", "out.wav"}));
}

// ---- progress bar --------------------------------------------------------------

TEST(ProgressBar, DrawnOnATerminalOnly) {
    // script provides the pseudo-terminal needed below; without it the test is skipped.
    if (!test::have_program("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    test::ScratchDir dir;
    const std::string wav_in = dir.file("in.wav"), q = dir.file("a.qolm");
    test::write_file(wav_in, test::build_wav(wav(2, 16, 44100, 300000)));  // > one block

    // Without a terminal (the runner's files): nothing but the summary.
    RunResult r = run_qolm({"create", "-o", q, wav_in});
    // The runner sends standard error to a file, not a terminal, so no bar may be drawn.
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;

    // On a terminal: `script` gives the command a pseudo-terminal.
    for (const std::string& cmd :
         {"create -o " + q + " " + wav_in, "export " + q + " -o " + dir.file("b.wav")}) {
        // -q keeps script quiet, -e returns the child's status, -f flushes output as it is
        // written, and -c runs the command. Its log goes to /dev/null, and what the command drew
        // on the pseudo-terminal arrives on script's standard output.
        r = test::run_program("script", {"-qefc", test::qolm_binary() + " " + cmd, "/dev/null"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "%")) << cmd;
        EXPECT_TRUE(contains(r.out, "100%")) << r.out;
        EXPECT_TRUE(contains(r.out, "[####")) << r.out;
        // A carriage return followed by ESC [K erases the line, so the bar must be wiped once it
        // is done.
        EXPECT_TRUE(contains(r.out, "\r\x1b[K")) << "the bar is not cleared";
    }
}

}  // namespace
}  // namespace qz
