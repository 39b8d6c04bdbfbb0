// WAV files written by an independent tool (sox): the probe finds where their
// samples start, and the writer's frames equal the big-endian signed samples
// that sox itself extracts (for three stereo inputs: what `sox -M` merges).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "creator/qolm_writer.h"
#include "creator/wav_probe.h"
#include "format/byte_source.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

// The shell exits 0 only when command -v finds sox on the PATH.
bool have_sox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// sox's stderr is discarded, and a failed command shows up as an assertion naming the command.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

struct SoxCase {
    std::string name;
    unsigned channels, bits, rate;
};

class SoxRoundTrip : public ::testing::TestWithParam<SoxCase> {
  protected:
    void SetUp() override {
        // Skipping in SetUp stops the test body from running at all on machines without sox.
        if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    }
    test::ScratchDir dir;
    ConsoleCapture quiet;

    // A short noise file from sox, different for every `seed`.
    std::string make(const std::string& name, unsigned channels, unsigned bits, unsigned rate,
                     unsigned seed) {
        const std::string path = dir.file(name);
        run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " +
            std::to_string(bits) + " " + path + " synth 0.05 whitenoise sine " +
            std::to_string(300 + 100 * seed) + " vol 0." + std::to_string(5 + seed));
        return path;
    }
    // What sox extracts: signed big-endian samples of the same depth.
    test::Bytes raw_of(const std::string& inputs, unsigned bits, const std::string& name) {
        const std::string out = dir.file(name);
        run("sox " + inputs + " -t raw -e signed -b " + std::to_string(bits) + " -B " + out);
        return test::read_file(out);
    }
    WavHeaderInfo probe(const std::string& path) {
        FileByteSource source(path);
        return probe_wav_header(source);
    }
    // The writer is driven purely by what the probe reports. The quadro and hexa flags follow the
    // channel count, as a 4- or 6-channel input requires.
    CreateRequest request_for(const std::string& path, const SoxCase& c) {
        const WavHeaderInfo info = probe(path);
        CreateRequest r;
        r.samplerate = info.sample_rate;
        r.bitdepth = info.bit_depth;
        r.headsizewav = static_cast<std::uint64_t>(info.header_length);
        r.quadro = c.channels == 4;
        r.hexa = c.channels == 6;
        r.customdir = dir.path();
        r.qolmname = "out";
        return r;
    }
};

TEST_P(SoxRoundTrip, OneInput) {
    const SoxCase& c = GetParam();
    const std::string wav = make("in.wav", c.channels, c.bits, c.rate, 1);
    const test::Bytes raw = raw_of(wav, c.bits, "in.raw");
    const WavHeaderInfo info = probe(wav);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sample_rate, c.rate);
    EXPECT_EQ(info.bit_depth, c.bits);
    const auto wav_size = test::read_file(wav).size();
    // Raw output holds only sample bytes, so the probe's header length must equal the WAV size
    // minus their count.
    EXPECT_EQ(static_cast<std::size_t>(info.header_length), wav_size - raw.size());

    CreateRequest r = request_for(wav, c);
    r.wav[0] = wav;
    r.mono[0] = c.channels == 1;
    const CreateResult result = create_qolm(r);
    ASSERT_EQ(result.outcome, CreateResult::Outcome::Written);
    const test::Bytes file = test::read_file(result.path);
    // No tags are set, so frames start right after the 50-byte header.
    const test::Bytes frames(file.begin() + 50, file.end());
    if (c.channels != 1) {
        EXPECT_TRUE(frames == raw) << "frames differ from sox's samples";
        return;
    }
    // A mono input plays on both channels of its pair.
    const std::size_t bps = c.bits / 8;
    // Each mono sample appears twice, once per channel of the pair, which doubles the byte count.
    ASSERT_EQ(frames.size(), raw.size() * 2);
    for (std::size_t s = 0; s < raw.size() / bps; ++s) {
        for (std::size_t b = 0; b < bps; ++b) {
            ASSERT_EQ(frames[2 * s * bps + b], raw[s * bps + b]);
            ASSERT_EQ(frames[(2 * s + 1) * bps + b], raw[s * bps + b]);
        }
    }
}

class SoxMerge : public SoxRoundTrip {};

// Three stereo files from seeds 0 to 2. The request is built from the first file's probe, with
// quadro and hexa off because each input is stereo.
TEST_P(SoxMerge, ThreeStereoInputsEqualSoxMerge) {
    const SoxCase& c = GetParam();
    std::string all;
    CreateRequest r;
    for (unsigned i = 0; i < 3; ++i) {
        const std::string wav = make("in" + std::to_string(i) + ".wav", 2, c.bits, c.rate, i);
        all += wav + " ";
        if (i == 0) r = request_for(wav, c);
        r.wav[i] = wav;
    }
    // sox -M places the inputs' channels side by side in argument order, matching slot order: slot
    // 1 on channels 1–2, slot 2 on 3–4, slot 3 on 5–6.
    const test::Bytes merged = raw_of("-M " + all, c.bits, "merged.raw");
    const CreateResult result = create_qolm(r);
    ASSERT_EQ(result.channels, 6u);
    const test::Bytes file = test::read_file(result.path);
    EXPECT_TRUE(test::Bytes(file.begin() + 50, file.end()) == merged);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoxRoundTrip,
    ::testing::Values(SoxCase{"Stereo16", 2, 16, 44100}, SoxCase{"Stereo24At48k", 2, 24, 48000},
                      SoxCase{"Stereo8", 2, 8, 22050}, SoxCase{"Mono16", 1, 16, 44100},
                      SoxCase{"Mono8", 1, 8, 8000}, SoxCase{"Quad16", 4, 16, 44100},
                      SoxCase{"Hexa24", 6, 24, 96000}),
    [](const auto& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(Stereo, SoxMerge,
                         ::testing::Values(SoxCase{"Depth16", 2, 16, 44100},
                                           SoxCase{"Depth24At48k", 2, 24, 48000},
                                           SoxCase{"Depth8", 2, 8, 22050}),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace qz
