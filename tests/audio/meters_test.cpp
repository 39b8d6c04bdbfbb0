// Real sound: the position clock and the levels that a playback session
// publishes, read while the streaming engines of both back ends play a known
// signal into the private test server, and checked against what the sink's
// monitor recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "playback/playback_control.h"
#include "support/backend_playback.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 44100;
constexpr double kAmplitude = 0.5;
// Levels are of one period (a 256-frame Block in PortAudio mode, a 4096-frame
// one in PulseAudio mode): a tone of six whole cycles per 256 frames (about
// 1034 Hz) fills every such period exactly, so its mean square over a period
// is exactly half the square of its amplitude.
constexpr double kTone = kRate * 6.0 / 256.0;  // Hz

enum class Back { PortAudio, PulseAudio };
void PrintTo(Back b, std::ostream* os) { *os << (b == Back::PortAudio ? "portaudio" : "pulse"); }

// A stereo 16-bit sine of amplitude kAmplitude on both channels.
std::string sine_file(const std::string& name, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<std::int32_t> ints(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const double v = kAmplitude * std::sin(2.0 * std::numbers::pi * kTone * f / kRate);
        ints[2 * f] = ints[2 * f + 1] = static_cast<std::int32_t>(std::lround(v * 32768.0));
    }
    return test::write_signal_file(name, 2, 16, kRate, ints);
}

class Meters : public test::BackendPlayback, public ::testing::WithParamInterface<Back> {
  protected:
    void SetUp() override {
        use_backend(GetParam() == Back::PortAudio ? BackendMode::PortAudio
                                                  : BackendMode::PulseAudio);
    }
    void play(const std::string& path) { BackendPlayback::play(path, 2, 16); }
};

// The clock against the recording: after the first second of the track, the
// clock and the seconds of track the monitor has delivered are read side by
// side every few milliseconds for another second. The recording can only lag
// (the monitor hands its audio over in fragments, later still on a loaded
// machine), never lead, so the smallest difference seen is the clock's own
// error: within one device period (and the monitor's 10 ms fragment).
TEST_P(Meters, ClockReadsWhatTheSinkHasPlayed) {
    auto rec = test::PulseRecorder::octo();
    play(sine_file("meters_clock.qolm", 4.0));
    ASSERT_TRUE(rec->wait_for_sound(kRate / 10, 15s)) << "the track was not heard";
    const test::Recording head = test::from_first_sound(rec->samples(), rec->channels());
    const std::size_t first = rec->frames() - head.frames();

    double smallest = 1e9;
    double heard_at_smallest = 0.0;
    for (;;) {
        const double heard = static_cast<double>(rec->frames() - first) / kRate;
        const double clock = ctx.playback.meters.seconds_heard();
        if (heard >= 2.0) break;
        if (heard >= 1.0 && clock - heard < smallest) {
            smallest = clock - heard;
            heard_at_smallest = heard;
        }
        std::this_thread::sleep_for(5ms);
    }
    const double period = ctx.playback.meters.period();
    ASSERT_GT(period, 0.0);
    EXPECT_LE(std::fabs(smallest), period + 0.01)
        << "clock " << heard_at_smallest + smallest << " s when " << heard_at_smallest
        << " s had been recorded; period " << period << " s";
    endqolm(ctx);
}

// Mid-track, the levels of the last period of a sine of amplitude A are A
// (peak) and A^2/2 (mean square), within 0.1 dB, on the two outputs the file
// plays on, and nothing on the others. They are measured only while a meter
// watches: before, and once it has gone, there are none.
TEST_P(Meters, LevelsOfASineAreItsAmplitudeAndHalfItsSquare) {
    auto rec = test::PulseRecorder::octo();
    play(sine_file("meters_levels.qolm", 4.0));
    ASSERT_TRUE(rec->wait_for_sound(kRate / 2, 15s)) << "the track was not heard";
    const OutputMeters& m = ctx.playback.meters;
    EXPECT_EQ(m.outputs(), 0u) << "levels were measured with no meter to show them";
    m.watch_levels(true);
    // The next period is measured; the track plays on for seconds yet.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (m.outputs() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(m.outputs(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        const OutputMeters::Level level = m.level(c);
        EXPECT_NEAR(20.0 * std::log10(level.peak / kAmplitude), 0.0, 0.1) << "output " << c;
        EXPECT_NEAR(10.0 * std::log10(level.mean_square / (kAmplitude * kAmplitude / 2.0)), 0.0,
                    0.1)
            << "output " << c;
    }
    for (std::size_t c = 2; c < m.outputs(); ++c) EXPECT_EQ(m.level(c).peak, 0.0f) << c;
    m.watch_levels(false);
    std::this_thread::sleep_for(100ms);  // periods of the track play on meanwhile
    EXPECT_EQ(m.outputs(), 0u) << "levels were measured after the last meter went";
    EXPECT_EQ(m.level(0).peak, 0.0f);
    endqolm(ctx);
}

INSTANTIATE_TEST_SUITE_P(Backends, Meters, ::testing::Values(Back::PortAudio, Back::PulseAudio),
                         [](const auto& row) {
                             return std::string(row.param == Back::PortAudio ? "portaudio"
                                                                             : "pulseaudio");
                         });

}  // namespace
}  // namespace qz
