// Real sound: .qolm files played by the PortAudio streaming engine through
// ALSA's "pulse" device into the private test server (PULSE_SERVER), recorded
// from the monitor of the 8-channel sink "qolm_octo" and compared with what
// the file holds. ALSA's "pulse" device comes from the system's
// libasound2-plugins configuration (/usr/share/alsa/alsa.conf.d/pulse.conf);
// it follows PULSE_SERVER, so no ALSA configuration is generated here.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/audio_system.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "playback/sample_decoding.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/qolm_builder.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 44100;
constexpr int kSinkChannels = 8;

using test::GateBridge;
using test::signal_file;
using test::TestFile;

bool sounding(const test::Recording& r, std::size_t frame) {
    for (int c = 0; c < r.channels; ++c) {
        if (r.at(frame, c) != 0.0f) return true;
    }
    return false;
}

class StreamPlayback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { audio_ = new AudioSystem(); }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(audio_->portaudio_ready());
        const int device = test::portaudio_device_named("pulse");
        ASSERT_GE(device, 0) << "ALSA's pulse device is missing (libasound2-plugins)";
        ctx.output.devicechoice = device;
        ctx.output.backend = &audio_->backend();
    }

    void open(const TestFile& f) { open_record(f.path, f.channels, f.depth, 50); }
    void open_record(const std::string& path, std::uint64_t channels, std::uint64_t depth,
                     std::uint64_t headsize) {
        std::lock_guard lock(ctx.file.mutex);
        ctx.file.record.filename0 = path;
        ctx.file.record.numchan00 = channels;
        ctx.file.record.bitdepth00 = depth;
        ctx.file.record.samplerate00 = kRate;
        ctx.file.record.headsize00 = headsize;
    }
    void play() { getqolminfo_play(ctx, ctx.file.snapshot().filename0); }

    // Starts a recording of the octo sink's monitor.
    std::unique_ptr<test::PulseRecorder> record() { return test::PulseRecorder::octo(); }

    // Counts the recorded samples of frames [0, count) that differ from the
    // file's frames [offset, offset + count) by more than `tolerance`, and the
    // sink channels beyond the file's that are not silent.
    static std::size_t mismatches(const test::Recording& r, std::size_t from, const TestFile& f,
                                  std::size_t offset, std::size_t count, double volume,
                                  double tolerance) {
        const double h = half_scale(f.depth);
        std::size_t bad = 0;
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < kSinkChannels; ++c) {
                const float got = r.at(from + i, c);
                if (c >= static_cast<int>(f.channels)) {
                    bad += got != 0.0f;
                    continue;
                }
                const double exact =
                    (static_cast<double>(
                         f.ints[(offset + i) * f.channels + static_cast<std::size_t>(c)]) /
                     h) *
                    volume;
                const bool ok = tolerance == 0.0
                                    ? got == static_cast<float>(exact)
                                    : std::fabs(static_cast<double>(got) - exact) <= tolerance;
                bad += !ok;
            }
        }
        return bad;
    }

    static AudioSystem* audio_;
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console;
};

AudioSystem* StreamPlayback::audio_ = nullptr;

struct ExactCase {
    const char* name;
    unsigned channels;
    unsigned depth;
    int block;
    bool busy_core;  // another thread keeps the second core busy
    double tolerance;
};

class ExactPlayback : public StreamPlayback, public ::testing::WithParamInterface<ExactCase> {};

// Every frame comes back, first to last, the padded last Block included, and
// nothing follows.
TEST_P(ExactPlayback, EverySampleComesBack) {
    const ExactCase& c = GetParam();
    // Not a whole number of Blocks, so the last Block is an unfinished one.
    const TestFile f = signal_file(std::string(c.name) + ".qolm", kRate + 77, c.channels, c.depth);
    open(f);
    ctx.controls.blockvariable = c.block;
    std::atomic<bool> busy{c.busy_core};
    std::thread burner([&] {
        volatile unsigned long sink = 0;
        while (busy.load(std::memory_order_relaxed)) sink = sink + 1;
    });

    auto rec = record();
    play();
    const auto samples = rec->finish(300ms);
    busy = false;
    burner.join();

    const auto lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Output underflow, increase blocksize?"), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Breaking, no more data"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Queue empty, ending"), lines.end());
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");

    const test::Recording r = test::from_first_sound(samples, kSinkChannels);
    ASSERT_GE(r.frames(), f.frames()) << "frames missing at the end";
    EXPECT_EQ(mismatches(r, 0, f, 0, f.frames(), 1.0, c.tolerance), 0u);
    std::size_t after = 0;
    for (std::size_t i = f.frames(); i < r.frames(); ++i) after += sounding(r, i);
    EXPECT_EQ(after, 0u) << "sound after the last frame";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExactPlayback,
    ::testing::Values(ExactCase{"quad16_block256", 4, 16, 256, false, 0.0},
                      ExactCase{"quad16_block64_busy", 4, 16, 64, true, 0.0},
                      ExactCase{"stereo16_block1024", 2, 16, 1024, false, 0.0},
                      // float32 keeps 24 bits: within its rounding of the exact value
                      ExactCase{"hexa24_block512", 6, 24, 512, false, 0x1p-24},
                      ExactCase{"stereo8_block128", 2, 8, 128, false, 0x1p-24}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StreamPlayback, FileShorterThanOneBlockStillPlays) {
    const TestFile f = signal_file("short.qolm", 100, 4, 16);
    open(f);
    ctx.controls.blockvariable = 256;
    auto rec = record();
    play();
    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);
    ASSERT_GE(r.frames(), 100u);
    EXPECT_EQ(mismatches(r, 0, f, 0, 100, 1.0, 0.0), 0u);
    std::size_t after = 0;
    for (std::size_t i = 100; i < r.frames(); ++i) after += sounding(r, i);
    EXPECT_EQ(after, 0u);
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

TEST_F(StreamPlayback, VolumeSixtyPercentScalesEverySample) {
    const TestFile f = signal_file("volume.qolm", kRate / 2, 4, 16, 7);
    open(f);
    ASSERT_TRUE(volumechange(ctx, "60%"));
    auto rec = record();
    play();
    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);
    ASSERT_GE(r.frames(), f.frames());
    EXPECT_EQ(mismatches(r, 0, f, 0, f.frames(), 0.6, 0.0), 0u);
}

// While paused the output is silent but the track goes on: every sounding
// frame is the file's frame at the same distance from the start, and the
// sound ends when the track would have ended without the pause.
TEST_F(StreamPlayback, PauseIsSilenceWhileTheTrackAdvances) {
    const TestFile f = signal_file("pause.qolm", 2 * kRate, 4, 16, 3);
    open(f);
    auto rec = record();
    std::thread engine([&] { play(); });
    ASSERT_TRUE(rec->wait_for_sound(kRate / 4));
    pausetime(ctx, 1);
    std::this_thread::sleep_for(600ms);
    pausetime(ctx, 0);
    engine.join();
    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);

    ASSERT_GE(r.frames(), f.frames());
    std::size_t silent = 0, bad = 0, first_silent = 0, resumed = 0;
    for (std::size_t i = 0; i < f.frames(); ++i) {
        if (!sounding(r, i)) {
            if (silent++ == 0) first_silent = i;
            continue;
        }
        if (silent > 0 && resumed == 0) resumed = i;
        bad += mismatches(r, i, f, i, 1, 1.0, 0.0);
    }
    EXPECT_EQ(bad, 0u) << "a sounding frame is not the file's frame at that time";
    EXPECT_GT(silent, static_cast<std::size_t>(kRate * 4 / 10)) << "the pause was not silent";
    EXPECT_GT(first_silent, 0u);
    EXPECT_GT(resumed, first_silent + silent - 1) << "sound resumed after the pause";
    std::size_t after = 0;
    for (std::size_t i = f.frames(); i < r.frames(); ++i) after += sounding(r, i);
    EXPECT_EQ(after, 0u) << "the pause delayed the track instead of advancing it";
    EXPECT_FALSE(ctx.playback.pauser.load());
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
}

// Stop ends the output; a Play right after it waits for the stopped engine to
// let go of the output, so the new track is heard alone, sample for sample.
TEST_F(StreamPlayback, StopEndsOutputAndTheNextPlaybackPlaysAlone) {
    const TestFile first = signal_file("stop_first.qolm", 4 * kRate, 4, 16, 11);
    const TestFile second = signal_file("stop_second.qolm", kRate / 2, 4, 16, 12);
    open(first);
    auto rec = record();
    std::thread engine([&] { play(); });
    ASSERT_TRUE(rec->wait_for_sound(kRate / 4));
    endqolm(ctx);
    open(second);
    std::thread next([&] { play(); });
    engine.join();
    next.join();
    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);

    const auto lines = console.lines();
    ASSERT_NE(std::find(lines.begin(), lines.end(), "stopping"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Breaking, no more data"), 1)
        << "only the second track reaches its end";

    // Find where the second track starts: its first frame, heard exactly.
    const double h = 32768.0;
    std::size_t start = r.frames();
    for (std::size_t i = 0; i < r.frames(); ++i) {
        if (r.at(i, 0) == static_cast<float>(second.ints[0] / h) &&
            r.at(i, 1) == static_cast<float>(second.ints[1] / h)) {
            start = i;
            break;
        }
    }
    ASSERT_LT(start, r.frames()) << "the second track was not heard";
    std::size_t first_heard = 0;
    for (std::size_t i = 0; i < start; ++i) first_heard += sounding(r, i);
    EXPECT_LT(first_heard, first.frames() - kRate) << "the first track was not cut short";
    EXPECT_EQ(mismatches(r, 0, first, 0, std::min<std::size_t>(start, kRate / 8), 1.0, 0.0), 0u);
    ASSERT_GE(r.frames() - start, second.frames());
    EXPECT_EQ(mismatches(r, start, second, 0, second.frames(), 1.0, 0.0), 0u)
        << "the first track went on beside the second";
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

TEST_F(StreamPlayback, StopAloneLeavesSilence) {
    const TestFile f = signal_file("stop_alone.qolm", 4 * kRate, 2, 16, 5);
    open(f);
    auto rec = record();
    std::thread engine([&] { play(); });
    ASSERT_TRUE(rec->wait_for_sound(kRate / 4));
    endqolm(ctx);
    engine.join();
    const std::size_t at_stop = rec->frames();
    const auto samples = rec->finish(500ms);
    std::vector<float> tail(
        samples.begin() + static_cast<std::ptrdiff_t>((at_stop + kRate / 5) * kSinkChannels),
        samples.end());
    EXPECT_EQ(test::sounding_frames(tail, kSinkChannels), 0u) << "output went on after Stop";
    EXPECT_LT(test::sounding_frames(samples, kSinkChannels), f.frames() / 2);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

// Files the engine cannot play, or that hold no sample data.
struct BadCase {
    const char* name;
    unsigned channels;
    unsigned depth;          // written into the header
    std::size_t frames;      // 16-bit frames of data
    std::uint32_t headsize;  // 0: the real one
    bool remove_file;
    std::vector<std::string> lines;  // console lines, in order; "*" matches any
    int currentplay_after;
    const char* box;  // "" when none
};

class BadInput : public StreamPlayback, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, GetsItsMessageAndNeverHangs) {
    const BadCase& c = GetParam();
    test::QolmSpec spec;
    spec.channels = c.channels;
    spec.bit_depth = static_cast<std::uint16_t>(c.depth);
    spec.frames = test::sample_bytes(test::test_signal(c.frames, c.channels, 16), 16);
    if (c.headsize) spec.header_length = c.headsize;
    const std::string path =
        test::write_temp_file(std::string(c.name) + ".qolm", test::build_qolm(spec));
    open_record(path, c.channels, c.depth, c.headsize ? c.headsize : 50);
    if (c.remove_file) std::filesystem::remove(path);

    play();

    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (c.lines[i] != "*") {
            EXPECT_EQ(lines[i], c.lines[i]);
        }
    }
    EXPECT_EQ(ctx.playback.currentplay.load(), c.currentplay_after);
    std::vector<std::string> boxes;
    for (const auto& e : ui.events()) {
        if (e.kind == "message") boxes.push_back(e.target);
    }
    if (std::string(c.box).empty()) {
        EXPECT_TRUE(boxes.empty());
    } else {
        EXPECT_EQ(boxes.back(), c.box);
    }
    // Whatever happened, Stop gives a clean start again.
    endqolm(ctx);
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

const std::string kFail = "Something went wrong.stream1";
const std::string kWarn1 =
    "Youre playing a file with more channels than your current audio device supports.";
const std::string kWarn2 = "Recommend to change your audio device or the program might break.";

INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(
        BadCase{"no_data", 2, 16, 0, 0, false, {"Breaking, no more data"}, 0, ""},
        BadCase{"header_past_end", 2, 16, 100, 100000, false, {"Breaking, no more data"}, 0, ""},
        BadCase{"three_channels", 3, 16, 100, 0, false, {kFail, "*"}, 1, "Error"},
        BadCase{"eight_channels", 8, 16, 100, 0, false, {kFail, "*"}, 1, "Error"},
        BadCase{"depth_32", 2, 32, 100, 0, false, {"Something went wrong read1", "*"}, 1, ""},
        BadCase{"removed_after_opening", 2, 16, 100, 0, true, {kFail, "*"}, 1, "Error"},
        // More channels than the device has: the warning, then the failure.
        BadCase{"more_channels_than_device",
                40,
                16,
                10,
                0,
                false,
                {kWarn1, kWarn2, kFail, "*"},
                1,
                "Error"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StreamPlayback, PlayIsRefusedWhileAFailedEngineHoldsThePlayback) {
    open_record("/nonexistent/gone.qolm", 2, 16, 50);
    play();
    ASSERT_EQ(ctx.playback.currentplay.load(), 1);
    console.clear();
    play();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"currentplay1"});
}

}  // namespace
}  // namespace qz
