// Real sound: pre-buffered playback (`doqolm2`) through ALSA's "pulse"
// device into the private test server, recorded from the monitor of the
// 8-channel sink "qolm_octo" and compared with the file, with and without
// the custom channel map; the failure path; and Stop in each phase.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/audio_system.h"
#include "output/portaudio_player.h"
#include "output/settings_save.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "playback/prebuffer_engine.h"
#include "playback/sample_decoding.h"
#include "support/fake_audio_backend.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/recording_ui_bridge.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
constexpr int kRate = 44100;
constexpr int kSinkChannels = 8;

using test::GateBridge;
using test::signal_file;
using test::TestFile;

class PrebufferPlayback : public ::testing::Test {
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
        ctx.controls.buffervar = 1;
    }
    void TearDown() override {
        // Never leave an engine running into the next test.
        ui.release();
        if (ctx.playback.currentplay.load() == 1) endqolm(ctx);
        wait_for_engine_end();
        // The engine's worker uses this fixture until its very end.
        EXPECT_TRUE(wait_for_workers(std::chrono::seconds(10))) << "a worker outlived its test";
    }

    void open(const TestFile& f) {
        std::lock_guard lock(ctx.file.mutex);
        ctx.file.record.filename0 = f.path;
        ctx.file.record.numchan00 = f.channels;
        ctx.file.record.bitdepth00 = f.depth;
        ctx.file.record.samplerate00 = kRate;
        ctx.file.record.headsize00 = 50;
    }
    // Play through the dispatch, which starts the engine on its own worker.
    void play() {
        PlayEngines engines;
        engines.doqolm2 = doqolm2;
        getqolminfo_play(ctx, ctx.file.snapshot().filename0, engines);
    }
    // Saves the settings as the Settings tab would, the 4.0 menu at `map40`.
    void save_settings(bool mapping, const std::string& map40) {
        ctx.controls.chanmapper = mapping ? 1 : 0;
        test::FakeAudioBackend devices;
        Restarter never{[] {}, [](const std::vector<std::string>&) {}};
        channelchange(ctx, devices, map40, "[1,2,3,4,5,6]", "[1,2]", "", never);
        console.clear();
    }

    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const Lines lines = console.lines();
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The engine ends with "Stopped" or its failure line.
    void wait_for_engine_end() {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_lock owner(ctx.playback.output_owner, std::try_to_lock);
            if (owner.owns_lock() && ctx.playback.currentplay.load() == 0) return;
            if (owner.owns_lock() && engine_failed()) return;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the engine did not end";
    }
    bool engine_failed() const {
        const Lines lines = console.lines();
        return std::find(lines.begin(), lines.end(), "Something went wrong.") != lines.end();
    }

    static AudioSystem* audio_;
    GateBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console;
};

AudioSystem* PrebufferPlayback::audio_ = nullptr;

std::vector<std::string> labels_set(const test::RecordingUiBridge& ui) {
    std::vector<std::string> out;
    for (const test::UiEvent& e : ui.events()) {
        if (e.kind == "text" && e.target == "playlabel") out.push_back(e.value);
    }
    return out;
}

struct ExactCase {
    const char* name;
    unsigned channels;
    unsigned depth;
    bool mapping;
    std::vector<int> outputs;  // expected 0-based sink channel of each file channel
};

class ExactPrebuffered : public PrebufferPlayback,
                         public ::testing::WithParamInterface<ExactCase> {};

// The 4.0 map "[1,2,5,6]" is saved in every row; only the mapping switch
// decides whether it is used.
TEST_P(ExactPrebuffered, EverySampleOnItsOutput) {
    const ExactCase& c = GetParam();
    save_settings(c.mapping, "[1,2,5,6]");
    // Not a whole number of passes: the last pass is an unfinished one.
    const TestFile f =
        signal_file(std::string("pre_") + c.name + ".qolm", kRate / 2 + 77, c.channels, c.depth);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play();
    ASSERT_TRUE(wait_for_line("Stopped"));
    const auto samples = rec->finish(300ms);

    EXPECT_EQ(console.lines(),
              (Lines{"Buffering entire song before playback", "Breaking, no more data", "Playing",
                     c.mapping ? "with mapping" : "no mapping", "Stopped"}));
    EXPECT_EQ(labels_set(ui), (Lines{"   Buffering", "   Playing", "   Stopped"}));
    EXPECT_EQ(ui.pending_calls(), static_cast<int>(f.frames() / kBufferPassFrames))
        << "updateqolm2 after each complete pass";
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ctx.playback.streamer.load(), 2);
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle) << "the button is left alone";

    // Every routed sample bit for bit the float32 of the decoded value (the
    // sink and the recorder are float32 too), every other sink channel
    // silent, nothing after the last frame. The engine has no underflow
    // report (its lines are checked above to the letter): its stream runs
    // dry only when the machine is too busy to run the callback in time, and
    // the frames then come late, which is accepted; never wrong.
    EXPECT_TRUE(test::played_in_order(
        test::compare_aligned(test::from_first_sound(samples, kSinkChannels),
                              test::expected_sound(f, kSinkChannels, c.outputs)),
        true));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExactPrebuffered,
    ::testing::Values(ExactCase{"quad16_no_mapping", 4, 16, false, {0, 1, 2, 3}},
                      ExactCase{"quad16_mapping_1256", 4, 16, true, {0, 1, 4, 5}},
                      ExactCase{"hexa24_no_mapping", 6, 24, false, {0, 1, 2, 3, 4, 5}},
                      ExactCase{"stereo8_mapping", 2, 8, true, {0, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PrebufferPlayback, AMapBeyondTheDeviceOutputsTakesTheFailurePath) {
    // The pulse device has 32 outputs; the map in force asks for 33. With
    // fold-down on, the pair would be folded onto outputs the device has.
    ctx.output.fold_down = false;
    ctx.output.chanmapper2 = true;
    {
        std::lock_guard lock(ctx.output.mutex);
        ctx.output.channelset = {0, 1, 31, 32};
    }
    const TestFile f = signal_file("pre_beyond.qolm", kRate / 10, 4, 16);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play();
    ASSERT_TRUE(wait_for_line("Something went wrong."));
    const auto samples = rec->finish(200ms);

    const Lines lines = console.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "with mapping");
    EXPECT_EQ(lines[4], "Something went wrong.");
    EXPECT_NE(lines[5].find("33"), std::string::npos) << lines[5];
    const auto events = ui.events();
    const auto box = std::find_if(events.begin(), events.end(), [](const test::UiEvent& e) {
        return e.kind == "message" && e.target == "Error";
    });
    ASSERT_NE(box, events.end());
    EXPECT_EQ(box->value.rfind("Something went wrong.\n\n" + lines[5], 0), 0u) << box->value;
    EXPECT_EQ(test::sounding_frames(samples, kSinkChannels), 0u);
    EXPECT_EQ(ctx.playback.currentplay.load(), 1) << "Play is refused until Stop";
    EXPECT_EQ(ctx.playback.streamer.load(), 2);
    EXPECT_EQ(ui.text("playlabel"), kStoppedAfterError);

    endqolm(ctx);
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ctx.playback.streamer.load(), 0);
}

TEST_F(PrebufferPlayback, StopWhileBufferingEndsItAndNothingPlays) {
    const TestFile f = signal_file("pre_stop_buffering.qolm", kRate, 4, 16, 3);
    open(f);
    auto rec = test::PulseRecorder::octo();
    ui.hold();
    play();
    ASSERT_TRUE(ui.wait_entered());
    endqolm(ctx);  // while the engine is between two passes
    ui.release();
    ASSERT_TRUE(wait_for_line("Stopped"));
    wait_for_engine_end();
    const auto samples = rec->finish(300ms);

    const Lines lines = console.lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Playing"), lines.end());
    EXPECT_EQ(test::sounding_frames(samples, kSinkChannels), 0u) << "nothing may play";
    EXPECT_EQ(ui.pending_calls(), 1) << "buffering ended at the first pass";
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ctx.playback.streamer.load(), 0);

    // The next Play is accepted and plays.
    console.clear();
    const TestFile next = signal_file("pre_after_stop.qolm", kRate / 10, 4, 16, 4);
    open(next);
    play();
    ASSERT_TRUE(wait_for_line("Stopped"));
    EXPECT_EQ(console.lines().at(0), "Buffering entire song before playback");
    EXPECT_EQ(console.lines().at(2), "Playing");
}

TEST_F(PrebufferPlayback, StopWhilePlayingSilencesAtOnce) {
    const TestFile f = signal_file("pre_stop_playing.qolm", 3 * kRate, 4, 16, 5);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play();
    ASSERT_TRUE(rec->wait_for_sound(kRate / 5));
    endqolm(ctx);
    ASSERT_TRUE(wait_for_line("Stopped"));
    const std::size_t at_stop = rec->frames();
    const auto samples = rec->finish(500ms);

    // What comes after the stop (plus the server's latency) is silence, and
    // most of the track was never heard.
    std::vector<float> tail(
        samples.begin() + static_cast<std::ptrdiff_t>((at_stop + kRate / 5) * kSinkChannels),
        samples.end());
    EXPECT_EQ(test::sounding_frames(tail, kSinkChannels), 0u) << "output went on after Stop";
    EXPECT_LT(test::sounding_frames(samples, kSinkChannels), f.frames() / 2);
    const Lines lines = console.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Ended linux playback"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stopped"), 1);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ctx.playback.streamer.load(), 0);
    EXPECT_FALSE(PortAudioPlayer::shared().playing());
}

TEST_F(PrebufferPlayback, StopAfterTheEndAndARefusedClaim) {
    // Ended: Stop finds streamer 2 but nothing to stop, and says nothing of it.
    const TestFile f = signal_file("pre_ended.qolm", kRate / 20, 2, 16);
    open(f);
    play();
    ASSERT_TRUE(wait_for_line("Stopped"));
    wait_for_engine_end();
    endqolm(ctx);
    EXPECT_EQ(ctx.playback.streamer.load(), 0);
    Lines lines = console.lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "couldnt stop pre-buffered playback"),
              lines.end());

    // Refused: another engine holds the playback. streamer is set all the same.
    console.clear();
    ui.clear();
    ctx.playback.currentplay = 1;
    doqolm2(ctx, EngineArgs{f.path, kRate, 16, 2, 50});
    EXPECT_EQ(ctx.playback.streamer.load(), 2);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(ui.events().empty());
    ctx.playback.currentplay = 0;
}

struct BadCase {
    const char* name;
    unsigned channels;
    unsigned depth;
    const char* stdout_line;  // first line on the console, "" when none
    const char* label;        // the label the engine leaves
};

class BadPrebuffered : public PrebufferPlayback, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadPrebuffered, EndsWithoutPlayingAndHoldsThePlaybackUntilStop) {
    const BadCase& c = GetParam();
    const TestFile f = signal_file(std::string("pre_bad_") + c.name + ".qolm", 100, 2, 16);
    doqolm2(ctx, EngineArgs{f.path, kRate, c.depth, c.channels, 50});
    const Lines lines = console.lines();
    if (*c.stdout_line) {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.stdout_line);
    } else {
        ASSERT_EQ(lines.size(), 1u) << "the message only, on standard error";
        EXPECT_NE(lines[0].find("12"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(ui.text("playlabel"), c.label);
    EXPECT_EQ(ctx.playback.currentplay.load(), 1);
    endqolm(ctx);
}

INSTANTIATE_TEST_SUITE_P(Files, BadPrebuffered,
                         ::testing::Values(BadCase{"three_channels", 3, 16, "Something went wrong.",
                                                   kStoppedAfterError},
                                           BadCase{"depth_12", 2, 12, "", kStoppedAfterError}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz
