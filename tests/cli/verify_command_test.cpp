// `qolm verify` on the real executable: every fault of the broken-file table
// fails with one line per problem, and every file the Creator's writer makes
// passes, whatever its inputs.

#include <gtest/gtest.h>

#include "base/console.h"
#include "cli/broken_files.h"
#include "cli/cli_runner.h"
#include "creator/qolm_writer.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

class VerifyBroken : public ::testing::TestWithParam<test::BrokenFile> {};

// Each broken file is written under its case name and verified by the executable. The run must
// exit with 1 and print one line per expected problem on standard output.
TEST_P(VerifyBroken, FailsWithOneLinePerProblemNamingTheFile) {
    const test::BrokenFile& c = GetParam();
    test::ScratchDir dir;
    const std::string path = dir.file(c.name + ".qolm");
    test::write_file(path, c.build());

    const test::RunResult r = test::run_qolm({"verify", path});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto lines = r.out_lines();
    // The line count must equal the number of expected kinds, duplicates included.
    ASSERT_EQ(lines.size(), c.expected.size()) << r.out;
    for (const std::string& line : lines) {
        // rfind with position 0 only matches at the start, so each line must begin with the path
        // and ": ".
        EXPECT_EQ(line.rfind(path + ": ", 0), 0u) << line;
        EXPECT_NE(line, path + ": ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, VerifyBroken, ::testing::ValuesIn(test::broken_files()),
                         [](const auto& p) { return p.param.name; });

// A good file alone gives status 0 and exactly its ok line. Mixed with a bad file and a missing
// one, the status is 1. The missing file is reported only on standard error, with the system's
// reason, and adds no standard-output line.
TEST(VerifyCommand, GoodAndBadFilesTogetherGiveStatusOneAndAVerdictForEach) {
    test::ScratchDir dir;
    const std::string good = dir.file("good.qolm"), bad = dir.file("bad.qolm");
    test::write_file(good, test::build_qolm(test::good_spec(true)));
    test::QolmSpec spec = test::good_spec();
    spec.end_marker = "LEAF";
    test::write_file(bad, test::build_qolm(spec));

    test::RunResult r = test::run_qolm({"verify", good});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, good + ": ok\n");

    r = test::run_qolm({"verify", good, bad, dir.file("missing.qolm")});
    EXPECT_EQ(r.status, 1);
    const auto lines = r.out_lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], good + ": ok");
    // The wrong end marker is quoted as found.
    EXPECT_TRUE(test::contains(lines[1], "\"LEAF\"")) << lines[1];
    EXPECT_TRUE(test::contains(r.err, "missing.qolm")) << r.err;
    EXPECT_TRUE(test::contains(r.err, "No such file")) << r.err;
}

// What the Creator is given: WAV inputs in its slots, and its probe values.
struct CreatorCase {
    std::string name;
    std::vector<test::WavSpec> inputs;  // one per filled slot
    TrackTags tags;
};
void PrintTo(const CreatorCase& c, std::ostream* os) { *os << c.name; }

// Every input is at 48000 Hz. The seed is passed to test_pcm, so inputs of one case can be given
// different samples.
test::WavSpec wav(unsigned channels, unsigned bits, std::uint64_t frames, unsigned seed = 0) {
    test::WavSpec s;
    s.channels = channels;
    s.bits = bits;
    s.rate = 48000;
    s.data = test::test_pcm(frames, channels, bits, seed);
    return s;
}

class VerifyCreatorFiles : public ::testing::TestWithParam<CreatorCase> {};

// Builds the request as the Creator does. Inputs fill slots in order, and the format values and
// WAV header size are taken from the last input only.
TEST_P(VerifyCreatorFiles, EveryFileTheWriterMakesPasses) {
    const CreatorCase& c = GetParam();
    test::ScratchDir dir;
    CreateRequest r;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        const test::WavSpec& in = c.inputs[i];
        r.wav[i] = dir.file("in" + std::to_string(i) + ".wav");
        test::write_file(r.wav[i], test::build_wav(in));
        r.mono[i] = in.channels == 1;
    }
    const test::WavSpec& last = c.inputs.back();
    r.quadro = last.channels == 4;
    r.hexa = last.channels == 6;
    r.samplerate = last.rate;
    r.bitdepth = last.bits;
    r.headsizewav = test::wav_data_offset(last);
    r.customdir = dir.path();
    r.tags = c.tags;
    CreateResult result;
    {
        // The braces end the capture before the executable is run on the written file.
        ConsoleCapture quiet(false);
        result = create_qolm(r);
    }
    ASSERT_EQ(result.outcome, CreateResult::Outcome::Written);

    // Whatever the inputs, verify must print exactly one ok line and exit with 0.
    const test::RunResult v = test::run_qolm({"verify", result.path});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out, result.path + ": ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VerifyCreatorFiles,
    ::testing::Values(
        CreatorCase{"Stereo16", {wav(2, 16, 300)}, {}},
        CreatorCase{"Stereo8Tagged", {wav(2, 8, 300)}, {"Song", "Band", "", "2024", "7"}},
        CreatorCase{"Mono24", {wav(1, 24, 301)}, {}},
        CreatorCase{"Quad16", {wav(4, 16, 128)}, {"Quad", "", "", "", ""}},
        CreatorCase{"Hexa24", {wav(6, 24, 99)}, {}},
        CreatorCase{"MonoAndStereo", {wav(1, 16, 200, 1), wav(2, 16, 200, 2)}, {}},
        CreatorCase{"ThreeStereo8", {wav(2, 8, 50, 1), wav(2, 8, 50, 2), wav(2, 8, 50, 3)}, {}},
        // Later inputs shorter or longer than the first: padded or cut.
        CreatorCase{"UnequalLengths",
                    {wav(2, 16, 200, 1), wav(2, 16, 120, 2), wav(1, 16, 999, 3)},
                    {"x", "", "", "", ""}},
        CreatorCase{"CutLastFrameWritten",
                    {[] {
                        // Ten frames of 24-bit stereo take 10 × 6 = 60 bytes; this case keeps 58.
                        test::WavSpec s = wav(2, 24, 10);
                        s.data.resize(s.data.size() - 2);  // 4 of 6 bytes of the last frame
                        return s;
                    }()},
                    {}},
        CreatorCase{"CutLastFrameDropped",
                    {[] {
                        // Keeping 56 of the 60 bytes leaves 2 bytes in the last frame, fewer than
                        // the 3 a sample takes.
                        test::WavSpec s = wav(2, 24, 10);
                        s.data.resize(s.data.size() - 4);  // 2 bytes: less than a sample
                        return s;
                    }()},
                    {}},
        CreatorCase{"LongestTags",
                    {wav(2, 16, 10)},
                    {std::string(255, 't'), std::string(255, 'a'), std::string(255, 'b'),
                     std::string(255, 'n'), std::string(255, 'y')}}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace qz
