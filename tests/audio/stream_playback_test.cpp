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
#include <iostream>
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
#include "support/sound_comparison.h"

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
    static void SetUpTestSuite() {
        audio_ = new AudioSystem();
        (void)audio_->portaudio_ready();  // PortAudio starts on a thread of its own
    }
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

    void open(const TestFile& f) { test::open_record(ctx, f); }
    void open_record(const std::string& path, unsigned channels, unsigned depth,
                     std::uint64_t headsize) {
        test::open_record(ctx, path, channels, depth, kRate, headsize);
    }
    void play() { getqolminfo_play(ctx, ctx.file.snapshot().filename0); }

    // Starts a recording of the octo sink's monitor.
    std::unique_ptr<test::PulseRecorder> record() { return test::PulseRecorder::octo(); }

    // The engine's report that its output ran dry. Frames then come late,
    // which a busy machine causes and which is accepted; they still may not
    // be wrong, repeated or missing.
    bool underflowed() const {
        const auto lines = console.lines();
        return std::find(lines.begin(), lines.end(), "Output underflow, increase blocksize?") !=
               lines.end();
    }
    // The recording from its first sound, walked against the file.
    static test::SoundComparison heard(const std::vector<float>& samples, const TestFile& f,
                                       double volume = 1.0, double tolerance = 0.0) {
        return test::compare_aligned(test::from_first_sound(samples, kSinkChannels),
                                     test::expected_sound(f, kSinkChannels, {}, volume, tolerance));
    }
    // Frames [from, to) of a recording.
    static test::Recording part(const test::Recording& r, std::size_t from, std::size_t to) {
        const auto width = static_cast<std::ptrdiff_t>(r.channels);
        return {{r.samples.begin() + static_cast<std::ptrdiff_t>(from) * width,
                 r.samples.begin() + static_cast<std::ptrdiff_t>(to) * width},
                r.channels};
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
    // No count of underflow lines: on a busy machine the output can run dry
    // however well the engine does. The aligned check below accepts the late
    // frames that follow when the engine reported it, and nothing else.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Breaking, no more data"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Queue empty, ending"), lines.end());
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");

    const test::SoundComparison got = heard(samples, f, 1.0, c.tolerance);
    EXPECT_TRUE(test::played_in_order(got, underflowed()));
    // Shown in the test's output: how often the output ran dry, and the gaps
    // that left in the sound (0 and 0 on a machine that keeps up).
    std::cout << "[ exact    ] " << c.name << ": underflow reports "
              << std::count(lines.begin(), lines.end(), "Output underflow, increase blocksize?")
              << ", gaps " << got.gaps.size() << " (" << got.silent_frames_in_gaps()
              << " silent frames)" << std::endl;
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
    EXPECT_TRUE(test::played_in_order(heard(rec->finish(300ms), f), underflowed()));
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

TEST_F(StreamPlayback, VolumeSixtyPercentScalesEverySample) {
    const TestFile f = signal_file("volume.qolm", kRate / 2, 4, 16, 7);
    open(f);
    ASSERT_TRUE(volumechange(ctx, "60%"));
    auto rec = record();
    play();
    EXPECT_TRUE(test::played_in_order(heard(rec->finish(300ms), f, 0.6), underflowed()));
}

// While paused the output is silent but the track goes on: every sounding
// frame is the next frame of the file, and nothing of the track is lost or
// heard twice (late frames after an underflow aside).
TEST_F(StreamPlayback, PauseIsSilenceAndTheTrackHolds) {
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

    // The pause is the longest gap, and the track goes on where it held (the
    // monitor may miss a few ms of what resumes); any other gap holds an
    // underflow's late frames.
    // The pause drops what the device holds, and the track goes on from the
    // device's own word on what it played, which may be a few ms early: up
    // to kMaxLossAtGap frames may sound again after the silence.
    test::SoundComparison heard = test::compare_aligned(r, test::expected_sound(f, kSinkChannels),
                                                        test::kMaxLossAtGap, test::kMaxLossAtGap);
    ASSERT_FALSE(heard.gaps.empty()) << "no pause in the sound: " << heard.describe();
    const auto pause = std::max_element(
        heard.gaps.begin(), heard.gaps.end(),
        [](const auto& a, const auto& b) { return a.silent_frames < b.silent_frames; });
    EXPECT_GT(pause->silent_frames, static_cast<std::size_t>(kRate * 4 / 10))
        << "the pause was not silent";
    EXPECT_GT(pause->before_frame, 0u);
    // Late silence next to the pause joins its gap; what follows the gap is
    // the next frame (the monitor may miss a few ms of it).
    EXPECT_LE(pause->skipped_frames, test::kMaxLossAtGap)
        << "the track ran on in silence instead of holding";
    heard.gaps.erase(pause);
    for (const test::SoundGap& g : heard.gaps) {
        EXPECT_LE(g.skipped_frames, test::kMaxLossAtGap);
        EXPECT_EQ(g.replayed_frames, 0u);
    }
    EXPECT_TRUE(test::played_in_order(heard, underflowed()));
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
    test::SoundComparison before =
        test::compare_aligned(part(r, 0, start), test::expected_sound(first, kSinkChannels));
    before.missing_at_end = 0;  // Stop cut the first track short
    EXPECT_TRUE(test::played_in_order(before, underflowed()));
    EXPECT_TRUE(
        test::played_in_order(test::compare_aligned(part(r, start, r.frames()),
                                                    test::expected_sound(second, kSinkChannels)),
                              underflowed()))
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
    std::vector<test::UiEvent> boxes;
    for (const auto& e : ui.events()) {
        if (e.kind == "message") boxes.push_back(e);
    }
    if (std::string(c.box).empty()) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().target, c.box);
        // The box carries the cause that the console shows, below its first
        // line; the window no longer claims to play.
        const std::string cause = lines.back();
        EXPECT_EQ(boxes.back().value.rfind("Something went wrong.\n\n" + cause, 0), 0u)
            << boxes.back().value;
        EXPECT_EQ(ui.text("playlabel"), kStoppedAfterError);
        EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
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
        BadCase{"depth_32", 2, 32, 100, 0, false, {"Something went wrong read1", "*"}, 1, "Error"},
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
