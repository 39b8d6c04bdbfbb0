// The calibration stage: the delays and gains it computes, bit-exact and
// untouched when neutral or off, no clipping with a raised trim, and changes
// while it runs ramping with no step larger than the ramp allows.

#include "output/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/output_stage.h"
#include "output/sample_buffer.h"

namespace qz {
namespace {

struct DelayCase {
    const char* name;
    std::vector<int> distance_cm;
    int rate;
    std::vector<int> frames;  // per output
};

class Delays : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Delays, FarthestWaitsForNothingOthersForTheDifferenceInWholeFrames) {
    const DelayCase& c = GetParam();
    const DeviceCalibration cal{{}, c.distance_cm};
    const int outputs = static_cast<int>(c.frames.size());
    for (int o = 0; o < outputs; ++o) {
        EXPECT_EQ(delay_frames(cal, o, outputs, c.rate), c.frames[static_cast<std::size_t>(o)])
            << "output " << o + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, Delays,
                         ::testing::Values(
                             // 1.20 m / 343 m/s * 44100 = 154.29 frames.
                             DelayCase{
                                 "rear_pair_closer", {280, 280, 160, 160}, 44100, {0, 0, 154, 154}},
                             // 0.01 m at 48 kHz is 1.40 frames; 0.02 m is 2.80.
                             DelayCase{"centimetres", {300, 299, 298}, 48000, {0, 1, 3}},
                             DelayCase{"all_equal", {250, 250}, 96000, {0, 0}},
                             // The whole range: 20 m at 192 kHz is 11195.34 frames. An output
                             // with no entry stands at 0.00 m.
                             DelayCase{"full_range", {2000}, 192000, {0, 11195}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CalibrationValues, HeadroomIsTheLargestRaisedTrimTakenOffEveryOutput) {
    const DeviceCalibration raised{{20, 0, -6}, {}};  // +10, 0, -3 dB
    EXPECT_DOUBLE_EQ(headroom_db(raised), 10.0);
    EXPECT_DOUBLE_EQ(output_gain(raised, 0), 1.0);
    EXPECT_NEAR(20 * std::log10(output_gain(raised, 1)), -10.0, 1e-12);
    EXPECT_NEAR(20 * std::log10(output_gain(raised, 2)), -13.0, 1e-12);
    const DeviceCalibration lowered{{-7, 0}, {}};
    EXPECT_DOUBLE_EQ(headroom_db(lowered), 0.0);
    EXPECT_DOUBLE_EQ(output_gain(lowered, 1), 1.0);
    EXPECT_NEAR(20 * std::log10(output_gain(lowered, 0)), -3.5, 1e-12);

    EXPECT_TRUE((DeviceCalibration{{0, 0}, {310, 310}}).neutral());
    EXPECT_TRUE(DeviceCalibration{}.neutral());
    EXPECT_FALSE((DeviceCalibration{{0, 1}, {}}).neutral());
    EXPECT_FALSE((DeviceCalibration{{}, {310, 309}}).neutral());
    EXPECT_EQ(trim_text(-7), "-3.5");
    EXPECT_EQ(trim_text(20), "10.0");
    EXPECT_EQ(distance_text(5), "0.05");
    EXPECT_EQ(distance_text(2000), "20.00");
}

// A store with one device live, as a session opens it.
struct Live {
    CalibrationStore store;
    explicit Live(const DeviceCalibration& c, bool on = true) {
        store.replace_all({{"sink", c}}, on);
        store.make_live("sink");
    }
};

std::vector<float> noise(std::size_t frames, std::size_t channels) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(frames * channels);
    for (float& x : v) x = d(gen);
    return v;
}

TEST(CalibrationStage, NeutralOrOffLeavesEverySampleAsItWas) {
    struct Row {
        const char* name;
        DeviceCalibration values;
        bool on;
    };
    for (const Row& row : {Row{"nothing set", {}, true},
                           Row{"equal distances", {{0, 0, 0, 0}, {350, 350, 350, 350}}, true},
                           Row{"switched off", {{20, -40, 3, 0}, {0, 2000, 100, 7}}, false}}) {
        Live live(row.values, row.on);
        CalibrationStage stage(live.store.control(), 44100, 4, {}, 4);
        const std::vector<float> in = noise(4096, 4);
        std::vector<float> out = in;
        for (std::size_t f = 0; f < 4096; f += 512) stage.process(out.data() + f * 4, 512);
        EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0) << row.name;
        EXPECT_TRUE(stage.bypassed()) << row.name;
    }
}

TEST(CalibrationStage, ImpulsesArriveDelayedAndScaledOnTheOutputsTheMapNames) {
    // Stream channels 0,1,2 play on device outputs 2,0,1 of a 3-output
    // device: the calibration follows the output, not the channel.
    const DeviceCalibration values{{-6, 0, -1}, {100, 300, 200}};
    Live live(values);
    const int rate = 48000;
    CalibrationStage stage(live.store.control(), rate, 3, {2, 0, 1}, 3);
    const std::size_t frames = 2000;
    std::vector<double> block(frames * 3, 0.0);
    for (std::size_t c = 0; c < 3; ++c) block[100 * 3 + c] = 0.5;
    stage.process(block.data(), frames);
    for (std::size_t c = 0; c < 3; ++c) {
        const int output = std::vector<int>{2, 0, 1}[c];
        const int delay = delay_frames(values, output, 3, rate);
        std::size_t at = 0;
        double peak = 0.0;
        for (std::size_t f = 0; f < frames; ++f) {
            if (std::fabs(block[f * 3 + c]) > peak) {
                peak = std::fabs(block[f * 3 + c]);
                at = f;
            }
        }
        EXPECT_EQ(static_cast<int>(at) - 100, delay) << "channel " << c;
        EXPECT_NEAR(20 * std::log10(peak / 0.5), values.trim(output) / 2.0, 1e-9)
            << "channel " << c;
    }
    EXPECT_EQ(delay_frames(values, 0, 3, rate), 280);  // (3.00 - 1.00) m at 48 kHz
}

TEST(CalibrationStage, RaisedTrimOnAFullScaleToneNeverClips) {
    Live live({{20, 0}, {}});
    CalibrationStage stage(live.store.control(), 44100, 2, {}, 2);
    std::vector<float> tone(44100 * 2);
    for (std::size_t f = 0; f < 44100; ++f) {
        const float v = f % 2 == 0 ? 1.0f : -1.0f;  // full scale both ways
        tone[f * 2] = v;
        tone[f * 2 + 1] = v;
    }
    stage.process(tone.data(), 44100);
    float high = 0.0f;
    for (float v : tone) high = std::max(high, std::fabs(v));
    EXPECT_LE(high, 1.0f);
    EXPECT_EQ(tone[0], 1.0f) << "the raised output plays at full scale, not above";
    EXPECT_NEAR(tone[1], std::pow(10.0, -10.0 / 20), 1e-6) << "the other takes the headroom";
}

// The largest step between neighbouring samples of a steady input of 1.0.
double largest_step(const std::vector<double>& samples, std::size_t channels, std::size_t c) {
    double step = 0.0;
    for (std::size_t f = 1; f < samples.size() / channels; ++f) {
        step =
            std::max(step, std::fabs(samples[f * channels + c] - samples[(f - 1) * channels + c]));
    }
    return step;
}

TEST(CalibrationStage, ChangesWhilePlayingRampWithoutAClickAndSettleWithin100Ms) {
    const int rate = 44100;
    Live live({{0, 0}, {}});
    CalibrationStage stage(live.store.control(), rate, 2, {}, 2);
    const std::size_t min_ramp = static_cast<std::size_t>(0.010 * rate);
    ASSERT_GE(stage.ramp_frames(), min_ramp) << "a gain change ramps over at least 10 ms";

    struct Change {
        const char* name;
        DeviceCalibration values;
        double gain0, gain1;  // output 1 before and after
    };
    // From neutral to -20 dB on output 1; then +10 dB on output 2, which
    // takes output 1 down another 10 dB; then a delay change on output 1.
    const double m20 = std::pow(10.0, -20.0 / 20), m30 = std::pow(10.0, -30.0 / 20);
    for (const Change& change : {Change{"trim down", {{-40, 0}, {}}, 1.0, m20},
                                 Change{"headroom", {{-40, 20}, {}}, m20, m30},
                                 Change{"delay", {{-40, 20}, {0, 500}}, m30, m30}}) {
        std::vector<double> block(256 * 2, 1.0);
        stage.process(block.data(), 256);
        ASSERT_NEAR(block[255 * 2], change.gain0, 1e-12) << change.name;
        live.store.set("sink", change.values);
        // 100 ms of steady input, in periods of 256 frames.
        std::vector<double> heard;
        for (std::size_t done = 0; done < static_cast<std::size_t>(rate / 10); done += 256) {
            std::vector<double> period(256 * 2, 1.0);
            stage.process(period.data(), 256);
            heard.insert(heard.end(), period.begin(), period.end());
        }
        // Gain: no step larger than a ramp over 10 ms from the old to the new
        // level. Delay: a fade out and in, never a jump from full to nothing.
        const double allowed =
            change.gain0 == change.gain1
                ? change.gain0 / static_cast<double>(min_ramp)
                : std::fabs(change.gain1 - change.gain0) / static_cast<double>(min_ramp);
        EXPECT_LE(largest_step(heard, 2, 0), allowed + 1e-12) << change.name;
        EXPECT_NEAR(heard[heard.size() - 2], change.gain1, 1e-12)
            << change.name << ": in effect within 100 ms";
    }
}

TEST(CalibratedTrack, MadeAgainFromAMarkJoinsOnAsIfTheChangeCameThere) {
    // Two tracks on the same live values: A is read ahead (marking), then
    // the values change and A goes back to a mark and is read again; B is
    // read up to that mark, then on past the change. From the mark on they
    // must give the same samples, and the tail at the end too: going back
    // leaves nothing of the frames read with the old values.
    const std::size_t frames = 16384;
    auto buffer = std::make_shared<SampleBuffer>(frames, 2);
    const std::vector<float> in = noise(frames, 2);
    std::copy(in.begin(), in.end(), buffer->data());
    buffer->set_frames(frames);
    Live live({{-2, 0}, {100, 200}});
    const OutputInfo device{"sink", "sink", 2, {}};
    const auto a = calibrated_track(buffer, live.store, device, 44100, {});
    const auto b = calibrated_track(buffer, live.store, device, 44100, {});
    const auto* marks = dynamic_cast<const LiveValues*>(a.get());
    ASSERT_NE(marks, nullptr);

    constexpr std::size_t kChunk = 512;
    std::vector<float> out_a(frames * 2), out_b(frames * 2);
    for (std::size_t f = 0; f < 8192; f += kChunk) {
        marks->mark();
        a->read(f, kChunk, out_a.data() + f * 2);
    }
    for (std::size_t f = 0; f < 4096; f += kChunk) b->read(f, kChunk, out_b.data() + f * 2);
    EXPECT_FALSE(marks->values_changed());
    live.store.set("sink", {{-20, 0}, {0, 250}});  // a gain and a delay change
    EXPECT_TRUE(marks->values_changed());
    EXPECT_EQ(marks->rewind(8193), std::nullopt) << "no mark beyond what was read";
    const std::optional<std::size_t> at = marks->rewind(4000);
    ASSERT_EQ(at, std::optional<std::size_t>(4096)) << "the earliest mark at or after it";
    for (std::size_t f = 4096; f < frames; f += kChunk) {
        marks->mark();
        a->read(f, kChunk, out_a.data() + f * 2);
        b->read(f, kChunk, out_b.data() + f * 2);
    }
    EXPECT_EQ(std::memcmp(out_a.data(), out_b.data(), out_a.size() * sizeof(float)), 0);
    ASSERT_EQ(a->tail_frames(), b->tail_frames());
    ASSERT_GT(a->tail_frames(), 0u);
    std::vector<float> tail_a(a->tail_frames() * 2), tail_b(tail_a.size());
    a->read(frames, a->tail_frames(), tail_a.data());
    b->read(frames, b->tail_frames(), tail_b.data());
    EXPECT_EQ(tail_a, tail_b);
    EXPECT_NE(std::count(tail_b.begin(), tail_b.end(), 0.0f), static_cast<long>(tail_b.size()))
        << "the delayed output plays out its last frames";
}

TEST(CalibrationStage, ReaderNeverTakesAHalfWrittenCalibration) {
    // Two calibrations that differ in every value, published over and over
    // while the output side reads: each read is one or the other, whole.
    CalibrationStore store;
    const DeviceCalibration a{std::vector<int>(kCalibratedOutputs, -2),
                              std::vector<int>(kCalibratedOutputs, 100)};
    const DeviceCalibration b{std::vector<int>(kCalibratedOutputs, 4),
                              std::vector<int>(kCalibratedOutputs, 1500)};
    store.replace_all({{"sink", a}}, true);
    store.make_live("sink");
    std::atomic<int> whole{0};
    std::thread writer([&] {
        for (int i = 0; whole.load() < 5000; ++i) store.set("sink", i % 2 ? a : b);
    });
    int torn_or_busy = 0;
    while (whole.load() < 5000) {
        CalibrationControl::Snapshot snap;
        std::uint64_t version = 0;
        if (!store.control().read(snap, version)) {
            ++torn_or_busy;
            continue;
        }
        const DeviceCalibration seen = snap.values();
        if (!(seen == a || seen == b)) {
            ADD_FAILURE() << "a torn read after " << whole.load() << " whole ones";
            whole = 5000;  // lets the writer end
            break;
        }
        ++whole;
    }
    writer.join();
    RecordProperty("refused_reads", torn_or_busy);
}

}  // namespace
}  // namespace qz
