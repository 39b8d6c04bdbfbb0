// Round trips through the real executable on WAV files that sox writes:
// WAV -> `qolm create` -> `qolm export` gives back the very samples sox reads
// from the inputs (for several inputs: what `sox -M` merges, a mono input
// doubled over its pair); the .qolm file is byte for byte what the Creator's
// writer makes from the same inputs and tags; the exported WAV header is
// plain PCM for stereo and WAVE_FORMAT_EXTENSIBLE with the mask of the
// file's pairs for 4 (front, rear) and 6 channels (front, rear, side). A 5.1
// input (sox's mask for 6 channels) has its rear pair put in channels 3-4 and
// its centre and LFE, which the file's pairs do not have, in 5-6, with a
// warning.

#include <gtest/gtest.h>

#include "base/console.h"
#include "cli/cli_runner.h"
#include "creator/qolm_writer.h"
#include "creator/wav_probe.h"
#include "format/byte_source.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

struct Input {
    unsigned channels;
    unsigned seed;
};

struct RoundTripCase {
    std::string name;
    unsigned bits, rate;
    std::vector<Input> inputs;
    unsigned out_channels;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

std::uint32_t le(const test::Bytes& b, std::size_t at, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

class SoxCli : public ::testing::TestWithParam<RoundTripCase> {
  protected:
    void SetUp() override {
        if (!test::have_program("sox")) GTEST_SKIP() << "sox is not installed";
    }

    // A sine-plus-noise file from sox; 0.05 s gives whole, even-sized data.
    std::string make(const std::string& name, unsigned channels, unsigned bits, unsigned rate,
                     unsigned seed) {
        const std::string path = dir.file(name);
        test::run_shell("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                        " -b " + std::to_string(bits) + " " + path +
                        " synth 0.05 whitenoise sine " + std::to_string(300 + 100 * seed) +
                        " vol 0." + std::to_string(5 + seed % 4));
        return path;
    }
    // The samples sox reads from `inputs` (sox arguments), as raw little-endian.
    test::Bytes samples(const std::string& inputs, const std::string& name) {
        const std::string out = dir.file(name);
        test::run_shell("sox " + inputs + " -t raw " + out);
        return test::read_file(out);
    }

    // The request the Creator tab would make after probing the inputs into
    // slots 1.. in order: format values from the last probe.
    CreateRequest creator_request(const std::vector<std::string>& paths,
                                  const std::vector<Input>& inputs, const std::string& name) {
        CreateRequest r;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            FileByteSource source(paths[i]);
            const WavHeaderInfo info = probe_wav_header(source);
            r.wav[i] = paths[i];
            r.mono[i] = inputs[i].channels == 1;
            r.quadro = info.channels == 4;
            r.hexa = info.channels == 6;
            r.samplerate = info.sample_rate;
            r.bitdepth = info.bit_depth;
            r.headsizewav = static_cast<std::uint64_t>(info.header_length);
        }
        r.qolmname = name;
        r.customdir = dir.path();
        r.tags = {"Night Drive", "Caf\xc3\xa9 Band", "Roads", "7", "2024"};
        return r;
    }

    test::ScratchDir dir;
};

TEST_P(SoxCli, CreateThenExportGivesBackTheSamplesAndMatchesTheCreator) {
    const RoundTripCase& c = GetParam();
    std::vector<std::string> paths;
    std::string merge_args;  // what sox -M merges: mono inputs doubled over a pair
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        const Input& in = c.inputs[i];
        const std::string path =
            make("in" + std::to_string(i) + ".wav", in.channels, c.bits, c.rate, in.seed);
        paths.push_back(path);
        std::string as_pair = path;
        if (in.channels == 1) {
            as_pair = dir.file("pair" + std::to_string(i) + ".wav");
            test::run_shell("sox " + path + " " + as_pair + " remix 1 1");
        }
        merge_args += " " + as_pair;
    }
    // sox writes 6 channels as 5.1: FL FR FC LFE BL BR.
    const bool five_one = c.inputs.size() == 1 && c.inputs[0].channels == 6;
    if (five_one) {
        const std::string placed = dir.file("placed.wav");
        test::run_shell("sox" + merge_args + " " + placed + " remix 1 2 5 6 3 4");
        merge_args = " " + placed;
    }
    const test::Bytes expected =
        samples((c.inputs.size() > 1 ? "-M" : "") + merge_args, "expected.raw");

    const std::string qolm = dir.file("made by cli.qolm");
    std::vector<std::string> args = {
        "create",  "-o",    qolm,      "--title", "Night Drive", "--artist", "Caf\xc3\xa9 Band",
        "--album", "Roads", "--track", "7",       "--year",      "2024"};
    args.insert(args.end(), paths.begin(), paths.end());
    const test::RunResult created = test::run_qolm(args);
    ASSERT_EQ(created.status, 0) << created.err;
    if (five_one) {
        EXPECT_TRUE(test::contains(created.err, "its channel mask names front centre and LFE"))
            << created.err;
        EXPECT_TRUE(test::contains(created.err, "they become channels 5 and 6")) << created.err;
    } else {
        EXPECT_TRUE(created.err.empty()) << created.err;  // no warnings, no progress bar
    }
    EXPECT_TRUE(test::contains(created.out, std::to_string(c.out_channels) + " channels"));

    // Byte-identical to what the Creator's writer makes of the same inputs
    // (in the same order).
    CreateResult creator;
    {
        ConsoleCapture quiet(false);
        CreateRequest request = creator_request(paths, c.inputs, "creator");
        if (five_one) request.channel_order = {0, 1, 4, 5, 2, 3};
        creator = create_qolm(request);
    }
    ASSERT_EQ(creator.outcome, CreateResult::Outcome::Written);
    EXPECT_EQ(creator.channels, c.out_channels);
    EXPECT_TRUE(test::read_file(qolm) == test::read_file(creator.path))
        << "qolm create and the Creator wrote different bytes";

    const std::string wav = dir.file("back.wav");
    const test::RunResult exported = test::run_qolm({"export", qolm, "-o", wav});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(exported.err.empty()) << exported.err;
    EXPECT_TRUE(samples(wav, "back.raw") == expected) << "the exported samples differ";

    // The WAV header: PCM for stereo, extensible with the pairs' mask above.
    const test::Bytes w = test::read_file(wav);
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(le(w, 4, 4), w.size() - 8);
    EXPECT_EQ(le(w, 22, 2), c.out_channels);
    EXPECT_EQ(le(w, 24, 4), c.rate);
    EXPECT_EQ(le(w, 34, 2), c.bits);
    const unsigned block = c.out_channels * c.bits / 8;
    EXPECT_EQ(le(w, 32, 2), block);
    EXPECT_EQ(le(w, 28, 4), c.rate * block);
    if (c.out_channels == 2) {
        EXPECT_EQ(le(w, 16, 4), 16u);
        EXPECT_EQ(le(w, 20, 2), 1u);
    } else {
        EXPECT_EQ(le(w, 16, 4), 40u);
        EXPECT_EQ(le(w, 20, 2), 0xFFFEu);
        EXPECT_EQ(le(w, 38, 2), c.bits);
        EXPECT_EQ(le(w, 40, 4), c.out_channels == 4 ? 0x33u : 0x633u);
        EXPECT_EQ(le(w, 44, 2), 1u);  // PCM sub-format
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SoxCli,
    ::testing::Values(RoundTripCase{"Stereo16", 16, 44100, {{2, 1}}, 2},
                      RoundTripCase{"Stereo24At48k", 24, 48000, {{2, 2}}, 2},
                      RoundTripCase{"Stereo8", 8, 22050, {{2, 3}}, 2},
                      RoundTripCase{"Mono16", 16, 44100, {{1, 4}}, 2},
                      RoundTripCase{"Quad16", 16, 44100, {{4, 5}}, 4},
                      RoundTripCase{"Hexa24At96k", 24, 96000, {{6, 6}}, 6},
                      RoundTripCase{"TwoStereo24", 24, 48000, {{2, 1}, {2, 2}}, 4},
                      RoundTripCase{"MonoStereoMono8", 8, 8000, {{1, 1}, {2, 2}, {1, 3}}, 6},
                      RoundTripCase{"ThreeStereo16", 16, 44100, {{2, 1}, {2, 2}, {2, 3}}, 6}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace qz
