// Room calibration for real: files played by both back ends, streaming and
// pre-buffered, into the private server's 8-channel sink, with trims and
// distances set for the device they play on. The monitor recording must hold
// every output's samples delayed by exactly the frames computed and scaled by
// its trim less the headroom (every sample checked, so a delay one frame off
// or a level 0.01 dB off fails); the file's own samples bit for bit with
// calibration neutral or switched off; and nothing past full scale with a
// +10 dB trim on a full-scale tone.
//
// The signal is the tests' pseudo-random one: every frame differs from every
// other, so each sample is an impulse of its own that can only be found in
// one place of the recording.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "output/current_device.h"
#include "output/output_stage.h"
#include "playback/playback_control.h"
#include "support/backend_playback.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 44100;
constexpr int kSinkChannels = 8;

enum class Room { Calibrated, Neutral, SwitchedOff, RaisedFullScale };

struct Row {
    const char* name;
    BackendMode mode;
    bool prebuffered;
    Room room;
    int block = 0;  // the streaming block size; 0: the default
};

// Output 1 is the farthest (it sets the pace and keeps every expected frame
// sounding); 2 is 1 cm closer (1 frame), 3 is 1.20 m closer (154 frames), 4
// is 0.50 m closer (64 frames). Trims 0, -3.5, +2 and -6 dB: +2 dB of
// headroom comes off every output.
const DeviceCalibration kRoom{{0, -7, 4, -12}, {300, 299, 180, 250}};

class CalibrationSound : public test::BackendPlayback, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override { use_backend(GetParam().mode); }

    bool has_line(const std::string& line) const {
        const auto lines = console.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Plays `f` in the row's engine and waits until the engine has let go.
    void play_to_end(const test::TestFile& f) {
        start(f);
        wait_for_end();
    }
    void start(const test::TestFile& f) {
        ctx.controls.buffervar = GetParam().prebuffered ? 1 : 0;
        if (GetParam().block > 0) ctx.controls.blockvariable = GetParam().block;
        play(f);
    }
    void wait_for_end() {
        player_.join();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline &&
               !(has_line("Stopped") || has_line("Queue empty, ending") ||
                 has_line("Breaking, no more data") || has_line("Something went wrong."))) {
            std::this_thread::sleep_for(5ms);
        }
        test::wait_for_engine_release(ctx);
        EXPECT_FALSE(has_line("Something went wrong."));
    }

    // The device the row plays on, as the output stage finds it.
    OutputInfo device() {
        const std::optional<OutputInfo> info =
            device_info(*ctx.output.backend, current_output(ctx.output));
        if (!info) ADD_FAILURE() << "the back end cannot name its device";
        return info.value_or(OutputInfo{});
    }
};

TEST_P(CalibrationSound, SinkGetsEachOutputDelayedAndTrimmedExactly) {
    const Row& row = GetParam();
    const OutputInfo sink = device();
    ASSERT_GE(sink.channels, kSinkChannels);
    const bool raised = row.room == Room::RaisedFullScale;
    const unsigned channels = raised ? 2 : 4;

    DeviceCalibration room = kRoom;
    if (row.room == Room::Neutral) room = {{0, 0, 0, 0}, {250, 250, 250, 250}};
    if (raised) room = {{20, 0}, {}};  // +10 dB on output 1
    ctx.output.calibration.set(sink.name, room);
    ctx.output.calibration.set_on(row.room != Room::SwitchedOff);

    test::TestFile f;
    if (raised) {
        // A full-scale tone (1 kHz) on both channels, 24-bit.
        const std::size_t frames = kRate * 6 / 10;
        std::vector<std::int32_t> ints(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate);
            ints[2 * i] = ints[2 * i + 1] = static_cast<std::int32_t>(std::lround(v * 8388607.0));
        }
        f.path = test::write_signal_file("calibration_full_scale.qolm", 2, 24, kRate, ints);
        f.channels = 2;
        f.depth = 24;
        f.ints = ints;
    } else {
        f = test::signal_file(std::string("calibration_") + row.name + ".qolm", kRate * 7 / 10,
                              channels, 24);
    }

    auto rec = test::PulseRecorder::octo();
    play_to_end(f);
    const std::vector<float> samples = rec->finish(300ms);
    // The tail is heard but is no track: the clock ends at the track's
    // length (a stream's clock also counts its last Block's padding).
    if (row.prebuffered) {
        EXPECT_EQ(ctx.playback.meters.frames_heard(), f.frames());
    }

    // What the sink should get: output k plays file channel k, `delay[k]`
    // frames late, at its trim less the headroom; nothing in force is the
    // file as it is.
    const bool applied = row.room != Room::SwitchedOff && row.room != Room::Neutral;
    std::vector<int> delay(channels, 0);
    std::vector<double> gain(channels, 1.0);
    for (unsigned k = 0; k < channels; ++k) {
        if (!applied) continue;
        delay[k] = delay_frames(room, static_cast<int>(k), sink.channels, kRate);
        gain[k] = output_gain(room, static_cast<int>(k));
    }
    if (row.room == Room::Calibrated) {
        EXPECT_EQ(delay, (std::vector<int>{0, 1, 154, 64}));
    }
    // The delayed outputs' last frames come after the file's end, and are
    // played out there: the sound goes on for the longest delay past the
    // file (checked below, since output 1 is silent there and the walk
    // needs a channel that never is).
    const auto tail = static_cast<std::size_t>(*std::max_element(delay.begin(), delay.end()));
    const auto value_at = [&](std::size_t fr, unsigned k) {
        const auto d = static_cast<std::size_t>(delay[k]);
        return fr >= d && fr - d < f.frames() ? gain[k] * f.value(fr - d, k) : 0.0;
    };
    test::ExpectedSound expected;
    expected.channels = kSinkChannels;
    for (std::size_t fr = 0; fr < f.frames(); ++fr) {
        for (int c = 0; c < kSinkChannels; ++c) {
            expected.samples.push_back(
                c < static_cast<int>(channels) ? value_at(fr, static_cast<unsigned>(c)) : 0.0);
        }
    }
    // Neutral or off: the file's floats exactly. In force: one rounding to
    // float32 of the scaled sample (far below 0.01 dB of any sample that
    // matters).
    expected.tolerance = applied && !raised ? 1e-6 : 0.0;
    const test::Recording heard = test::from_first_sound(samples, kSinkChannels);
    if (!raised) {
        const test::SoundComparison result = test::compare_aligned(heard, expected);
        EXPECT_EQ(result.wrong_samples + result.repeated_frames + result.missing_frames +
                      result.missing_at_end,
                  0u)
            << result.describe();
        EXPECT_LE(result.trailing_frames, tail) << result.describe();
        if (tail > 0) {
            // After the file's last frame on output 1 (not delayed), every
            // delayed output's last frames, each distinct, up to output 3's
            // last, 154 frames later.
            EXPECT_EQ(tail, 154u);
            const std::size_t last = f.frames() - 1;
            std::size_t at = heard.frames();
            while (at > 0 && heard.at(at - 1, 0) != static_cast<float>(value_at(last, 0))) --at;
            ASSERT_GT(at, 0u) << "the file's last frame is not in the recording";
            ASSERT_GE(heard.frames(), at + tail) << "the recording ends within the tail";
            std::size_t wrong = 0;
            for (std::size_t j = 1; j <= tail; ++j) {
                for (unsigned k = 0; k < channels; ++k) {
                    const double want = value_at(last + j, k);
                    if (std::fabs(heard.at(at - 1 + j, static_cast<int>(k)) - want) > 1e-6) {
                        ++wrong;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << "samples of the delayed outputs' tail";
            RecordProperty("tail_frames_heard", std::to_string(tail));
        }
        EXPECT_LE(result.lost_at_gaps(), result.gaps.size() * test::kMaxLossAtGap)
            << result.describe();
        // The level of each output over the whole track against the file's,
        // where the recording has no gap to align around.
        if (result.gaps.empty() && heard.frames() >= f.frames()) {
            for (unsigned k = 0; k < channels; ++k) {
                double cross = 0.0, power = 0.0;
                for (std::size_t fr = static_cast<std::size_t>(delay[k]); fr < f.frames(); ++fr) {
                    const double x = f.value(fr - static_cast<std::size_t>(delay[k]), k);
                    cross += heard.at(fr, static_cast<int>(k)) * x;
                    power += x * x;
                }
                const double db = 20.0 * std::log10(cross / power);
                const double want = 20.0 * std::log10(gain[k]);
                EXPECT_NEAR(db, want, 0.01) << "output " << k + 1;
                RecordProperty("gain_error_db_output" + std::to_string(k + 1),
                               std::to_string(db - want));
            }
        }
    } else {
        float peak[2] = {0.0f, 0.0f};
        for (std::size_t fr = 0; fr < heard.frames(); ++fr) {
            for (int c = 0; c < 2; ++c) peak[c] = std::max(peak[c], std::fabs(heard.at(fr, c)));
        }
        float file_peak = 0.0f;
        for (std::size_t fr = 0; fr < f.frames(); ++fr) {
            file_peak = std::max(file_peak, std::fabs(f.value(fr, 0)));
        }
        EXPECT_LE(std::max(peak[0], peak[1]), 1.0f) << "nothing past full scale";
        EXPECT_EQ(peak[0], file_peak) << "the raised output plays the file's own level";
        EXPECT_NEAR(20.0 * std::log10(peak[1] / file_peak), -10.0, 0.01)
            << "the other output gives the 10 dB of headroom";
        for (float v : samples) ASSERT_LE(std::fabs(v), 1.0f);
    }
}

// A trim changed while the track plays: from the first frame it shows in,
// the gain ramps without a step larger than 10 ms of ramp allows and then
// holds the new value exactly; no frame before the change is touched. How
// long after the change (by the output's own clock, the frame heard at that
// moment) the first frame shows it is recorded as the engine's change
// latency: a figure, not a pass mark (the machine's load moves it).
class CalibrationChange : public CalibrationSound {};

TEST_P(CalibrationChange, TrimChangedWhilePlayingRampsInOnTheRecording) {
    const OutputInfo sink = device();
    ASSERT_GE(sink.channels, 2);
    // Output 1 at -1 dB (or neutral: nothing in force yet), going to
    // -10 dB; output 2 untouched at 0 dB (no headroom), so it carries the
    // file's own samples and names each recorded frame.
    const DeviceCalibration before =
        GetParam().room == Room::Neutral ? DeviceCalibration{} : DeviceCalibration{{-2, 0}, {}};
    const DeviceCalibration after{{-20, 0}, {}};
    ctx.output.calibration.set(sink.name, before);
    ctx.output.calibration.set_on(true);
    const test::TestFile f = test::signal_file(
        std::string("calibration_change_") + GetParam().name + ".qolm", kRate * 5 / 2, 2, 24);
    const double g0 = output_gain(before, 0), g1 = output_gain(after, 0);

    auto rec = test::PulseRecorder::octo();
    start(f);
    // The change, once 0.6 s has been heard: the frame heard then is where
    // it was asked.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ctx.playback.meters.frames_heard() < kRate * 6 / 10 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const std::uint64_t asked_at = ctx.playback.meters.frames_heard();
    ctx.output.calibration.set(sink.name, after);
    wait_for_end();
    const std::vector<float> samples = rec->finish(300ms);
    const test::Recording heard = test::from_first_sound(samples, kSinkChannels);

    // A value can come twice in the file: the one nearest to where the
    // recording has got to is the frame.
    std::unordered_multimap<float, std::size_t> frame_of;
    for (std::size_t fr = 0; fr < f.frames(); ++fr) {
        frame_of.emplace(static_cast<float>(f.value(fr, 1)), fr);
    }
    std::size_t expect_next = 0;
    const auto find_frame = [&](float v) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        const auto [from, to] = frame_of.equal_range(v);
        for (auto it = from; it != to; ++it) {
            const auto off = [&](std::size_t fr) {
                return fr > expect_next ? fr - expect_next : expect_next - fr;
            };
            if (!best || off(it->second) < off(*best)) best = it->second;
        }
        if (best) expect_next = *best + 1;
        return best;
    };
    const auto min_ramp = static_cast<std::size_t>(0.010 * kRate);
    const double step = std::fabs(g1 - g0) / static_cast<double>(min_ramp);
    std::size_t shown = f.frames();  // the first file frame at a new gain
    std::size_t placed = 0, wrong = 0, silent_inside = 0;
    std::string first_wrong;
    const auto describe = [&](std::size_t fr, double x, double y) {
        return "frame " + std::to_string(fr) + " (" + std::to_string(fr - shown) +
               " after the first changed) at gain " + std::to_string(y / x);
    };
    double last_gain = g0;
    std::size_t last_frame = 0;
    for (std::size_t i = 0; i < heard.frames(); ++i) {
        const std::optional<std::size_t> found = find_frame(heard.at(i, 1));
        if (!found) {
            if (placed > 0 && placed < f.frames()) ++silent_inside;
            continue;  // silence: late frames (an underflow) are no fault here
        }
        ++placed;
        const std::size_t fr = *found;
        const double x = f.value(fr, 0);
        const double y = heard.at(i, 0);
        if (shown == f.frames()) {
            if (std::fabs(y - g0 * x) <= 1e-6) continue;
            shown = fr;
            last_frame = fr;
        }
        if (fr >= shown + CalibrationStage::kRampSeconds * kRate + 1) {
            if (std::fabs(y - g1 * x) > 1e-6 && wrong++ == 0) first_wrong = describe(fr, x, y);
        } else if (std::fabs(x) > 0.05) {
            // Within the ramp: the gain moves towards the new one, never
            // faster than a 10 ms ramp would.
            const double g = y / x;
            const double allowed = step * static_cast<double>(fr - last_frame + 1) + 1e-4;
            const bool steep = std::fabs(g - last_gain) > allowed;
            const bool outside = g < std::min(g0, g1) - 1e-4 || g > std::max(g0, g1) + 1e-4;
            if ((steep || outside) && wrong++ == 0) first_wrong = describe(fr, x, y);
            last_gain = g;
            last_frame = fr;
        }
    }
    EXPECT_GT(placed, f.frames() / 2) << "the recording holds the file";
    ASSERT_LT(shown, f.frames()) << "the new trim never showed";
    EXPECT_GE(shown, asked_at) << "a frame heard before the change shows it";
    EXPECT_EQ(wrong, 0u) << "samples off the ramp or off the new level, first " << first_wrong;
    const double latency_ms = 1000.0 * static_cast<double>(shown - asked_at) / kRate;
    RecordProperty("change_latency_ms", std::to_string(latency_ms));
    RecordProperty("silent_frames_inside", std::to_string(silent_inside));
    std::printf("change latency %s: %.1f ms (asked at %zu, shown at %zu; %zu silent frames)\n",
                GetParam().name, latency_ms, static_cast<std::size_t>(asked_at), shown,
                silent_inside);
}

// Every engine with a room in force, and then the rows each test adds.
std::vector<Row> calibrated_engines_and(std::initializer_list<Row> more) {
    std::vector<Row> rows{
        Row{"PortAudioStreaming", BackendMode::PortAudio, false, Room::Calibrated},
        // The stage runs in the callback, one small period at a time.
        Row{"PortAudioStreaming_block64", BackendMode::PortAudio, false, Room::Calibrated, 64},
        Row{"PortAudioPrebuffered", BackendMode::PortAudio, true, Room::Calibrated},
        Row{"PulseAudioStreaming", BackendMode::PulseAudio, false, Room::Calibrated},
        Row{"PulseAudioPrebuffered", BackendMode::PulseAudio, true, Room::Calibrated},
    };
    rows.insert(rows.end(), more);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, CalibrationChange,
    ::testing::ValuesIn(calibrated_engines_and({
        Row{"PulseAudioStreamingFromNeutral", BackendMode::PulseAudio, false, Room::Neutral},
        Row{"PulseAudioPrebufferedFromNeutral", BackendMode::PulseAudio, true, Room::Neutral},
    })),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Engines, CalibrationSound,
    ::testing::ValuesIn(calibrated_engines_and({
        Row{"PortAudioStreamingNeutral", BackendMode::PortAudio, false, Room::Neutral},
        Row{"PulseAudioPrebufferedNeutral", BackendMode::PulseAudio, true, Room::Neutral},
        Row{"PortAudioPrebufferedOff", BackendMode::PortAudio, true, Room::SwitchedOff},
        Row{"PulseAudioStreamingOff", BackendMode::PulseAudio, false, Room::SwitchedOff},
        Row{"PortAudioPrebufferedRaised", BackendMode::PortAudio, true, Room::RaisedFullScale},
        Row{"PulseAudioStreamingRaised", BackendMode::PulseAudio, false, Room::RaisedFullScale},
    })),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz
