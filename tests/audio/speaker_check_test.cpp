// Real sound from the Speakers window's guided test: recorded from the
// monitor of the 8-channel test sink, the noise of "Output k" sounds on sink
// channel k and nowhere else, at -20 dBFS RMS, for 1.5 s; "Walk round" plays
// the outputs in order, one at a time; Stop silences it at once. Both back
// ends.

#include "output/speaker_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "output/current_device.h"
#include "output/output_stage.h"
#include "support/backend_playback.h"
#include "support/pulse_recorder.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
constexpr int kSink = 8;
constexpr std::size_t kRate = 44100;

enum class Back { PortAudio, PulseAudio };
const char* name_of(Back b) { return b == Back::PortAudio ? "PortAudio" : "PulseAudio"; }
void PrintTo(Back b, std::ostream* os) { *os << name_of(b); }

// Frames of a channel with sound, and the first and last of them.
struct Sound {
    std::size_t count = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    double sum_squares = 0.0;
    double rms_dbfs() const { return 10.0 * std::log10(sum_squares / static_cast<double>(count)); }
};
Sound sound_of(const std::vector<float>& s, int channel) {
    Sound out;
    for (std::size_t f = 0; f < s.size() / kSink; ++f) {
        const float v = s[f * kSink + static_cast<std::size_t>(channel)];
        if (v == 0.0f) continue;
        if (out.count == 0) out.first = f;
        out.last = f;
        ++out.count;
        out.sum_squares += static_cast<double>(v) * v;
    }
    return out;
}

class SpeakerCheckSound : public test::BackendPlayback {
  protected:
    void use(Back b) {
        use_backend(b == Back::PortAudio ? BackendMode::PortAudio : BackendMode::PulseAudio);
    }
};

class OutputK : public SpeakerCheckSound,
                public testing::WithParamInterface<std::tuple<Back, int>> {};

TEST_P(OutputK, SoundsOnThatOutputOnly) {
    const auto [back, k] = GetParam();
    use(back);
    auto rec = test::PulseRecorder::octo();
    StopSignal stop;
    OutputMeters meters;
    ASSERT_TRUE(play_outputs(ctx, {k - 1}, kSink, stop, &meters, nullptr));
    const auto s = rec->finish(300ms);

    for (int ch = 0; ch < kSink; ++ch) {
        const Sound sound = sound_of(s, ch);
        if (ch != k - 1) {
            EXPECT_EQ(sound.count, 0u) << "sink channel " << ch + 1 << " sounded";
            continue;
        }
        // Every frame is noise (none is exactly 0); a loaded machine may lose
        // a few to an underflow, never add any.
        EXPECT_LE(sound.count, kCheckFrames);
        EXPECT_GE(sound.count, kCheckFrames * 9 / 10) << "most of the 1.5 s went missing";
        EXPECT_NEAR(sound.rms_dbfs(), kCheckRmsDbfs, 0.2);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, OutputK,
                         testing::Combine(testing::Values(Back::PortAudio, Back::PulseAudio),
                                          testing::Range(1, 7)),
                         [](const auto& row) {
                             return std::string(name_of(std::get<0>(row.param))) + "_output" +
                                    std::to_string(std::get<1>(row.param));
                         });

class CalibratedOutput : public SpeakerCheckSound, public testing::WithParamInterface<Back> {};

// Levels are matched at the listening place through the calibration: output
// 2 trimmed -6 dB beside output 1 raised +4 dB plays 10 dB down (the raise
// is taken off every output as headroom), and still alone.
TEST_P(CalibratedOutput, PlaysAtItsTrimLessTheHeadroom) {
    use(GetParam());
    const std::optional<OutputInfo> device =
        device_info(*ctx.output.backend, current_output(ctx.output));
    ASSERT_TRUE(device);
    ctx.output.calibration.set(device->name, {{8, -12}, {}});
    auto rec = test::PulseRecorder::octo();
    StopSignal stop;
    ASSERT_TRUE(play_outputs(ctx, {1}, kSink, stop, nullptr, nullptr));
    const auto s = rec->finish(300ms);
    for (int ch = 0; ch < kSink; ++ch) {
        const Sound sound = sound_of(s, ch);
        if (ch != 1) {
            EXPECT_EQ(sound.count, 0u) << "sink channel " << ch + 1 << " sounded";
            continue;
        }
        EXPECT_GE(sound.count, kCheckFrames * 9 / 10) << "most of the 1.5 s went missing";
        EXPECT_NEAR(sound.rms_dbfs(), kCheckRmsDbfs - 10.0, 0.2);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CalibratedOutput,
                         testing::Values(Back::PortAudio, Back::PulseAudio),
                         [](const auto& row) { return std::string(name_of(row.param)); });

class WalkRound : public SpeakerCheckSound, public testing::WithParamInterface<Back> {};

// As the window's button does it: every output of the device, one after the
// other, each alone, and the check says which one sounds.
TEST_P(WalkRound, EveryOutputInTurn) {
    use(GetParam());
    auto rec = test::PulseRecorder::octo();
    SpeakerCheck check(ctx);
    check.start({0, 1, 2, 3, 4, 5, 6, 7}, kSink);
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int now = check.sounding();
        if (now >= 0 && (seen.empty() || seen.back() != now)) seen.push_back(now);
        if (!check.running()) break;
        std::this_thread::sleep_for(20ms);
    }
    const auto s = rec->finish(300ms);
    EXPECT_FALSE(check.running());
    EXPECT_EQ(check.take_failure(), "");
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    std::size_t previous_last = 0;
    for (int ch = 0; ch < kSink; ++ch) {
        const Sound sound = sound_of(s, ch);
        ASSERT_GT(sound.count, kCheckFrames * 9 / 10) << "sink channel " << ch + 1;
        if (ch > 0) {
            EXPECT_GT(sound.first, previous_last) << "sink channel " << ch + 1;
        }
        // About 1.5 s each (a gap from an underflow may stretch it).
        EXPECT_GE(sound.last - sound.first + 1, kCheckFrames * 9 / 10);
        previous_last = sound.last;
    }
}

// Stop (or closing the window, or a second click) silences the noise at once.
TEST_P(WalkRound, StopSilencesAtOnce) {
    use(GetParam());
    auto rec = test::PulseRecorder::octo();
    SpeakerCheck check(ctx);
    check.start({2}, kSink);
    ASSERT_TRUE(rec->wait_for_sound(kRate / 3, 15s)) << "nothing sounded";
    const std::size_t at_stop = rec->frames();
    check.stop();
    const auto s = rec->finish(700ms);
    const Sound sound = sound_of(s, 2);
    EXPECT_LT(sound.last, at_stop + kRate / 4) << "still sounding a quarter second after Stop";
    EXPECT_LT(sound.count, kCheckFrames);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (check.sounding() >= 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(check.sounding(), -1);
}

INSTANTIATE_TEST_SUITE_P(Backends, WalkRound, testing::Values(Back::PortAudio, Back::PulseAudio),
                         [](const auto& row) { return std::string(name_of(row.param)); });

TEST(PinkNoise, HasTheAskedRmsAndNoFullScaleSample) {
    const std::vector<float> n = pink_noise(kCheckFrames, 0.1);
    double sum = 0.0;
    float peak = 0.0f;
    for (float v : n) {
        sum += static_cast<double>(v) * v;
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_NEAR(10.0 * std::log10(sum / static_cast<double>(n.size())), -20.0, 0.01);
    EXPECT_LT(peak, 1.0f);
    // Pink, not white: far more energy in the lowest octaves than a white
    // noise's share. Neighbouring samples are strongly alike.
    double lag1 = 0.0;
    for (std::size_t i = 1; i < n.size(); ++i) lag1 += static_cast<double>(n[i]) * n[i - 1];
    EXPECT_GT(lag1 / sum, 0.5);
}

}  // namespace
}  // namespace qz
