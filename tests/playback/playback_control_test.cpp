/*
 * Tests for the stop, pause, seek and volume controls. Each test sets fields of the shared
 * playback state in an AppContext and calls endqolm, pausetime, seekqolm or volumechange. It then
 * checks the state left behind, the UI calls captured by the recording bridge and the lines
 * captured from the console. Stop must reset the pause, play and queue state even when nothing
 * plays, and must carry on when ending a pre-buffered session throws. The pre-buffer mark in
 * streamer is cleared only in PortAudio mode and only when that stop succeeds.
 */
#include "playback/playback_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "playback/transport.h"
#include "support/playback_fixture.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using test::UiEvent;

class PlaybackControl : public ::testing::Test {
  protected:
    test::RecordingUiBridge ui;
    // Declared after ui, so the bridge is already constructed when ctx is given it.
    AppContext ctx{ui};
    ConsoleCapture console;

    // Pushes the given number of blocks so a stop test can check that the queue gets drained. A
    // failed push ends only this helper, since ASSERT_TRUE returns from the function it is in, but
    // the failure is still recorded.
    void fill_queue(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            Block b(4, 2);
            ASSERT_TRUE(ctx.playback.q.try_push(b));
        }
    }
};

// Playing, paused and streaming with 48 queued blocks. Stop must move focus, set the play button
// to Idle and the label to Stopped, in that order. It must also clear the pause and play flags,
// raise stopper, drain the queue and print one line, while streamer 1 is left as it was.
TEST_F(PlaybackControl, StopRunsAllStepsInOrder) {
    ctx.playback.currentplay = 1;
    ctx.playback.pauser = true;
    ctx.playback.streamer = 1;
    fill_queue(48);
    endqolm(ctx);
    EXPECT_EQ(ui.events(), (std::vector<UiEvent>{{"focus", "labelopen0", ""},
                                                 {"play", "buttonplay", "Idle"},
                                                 {"text", "playlabel", "   Stopped"}}));
    EXPECT_FALSE(ctx.playback.pauser.load());
    EXPECT_EQ(ctx.playback.stopper.load(), 1);
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ctx.playback.streamer.load(), 1) << "a streaming engine keeps its mark";
    EXPECT_TRUE(ctx.playback.q.empty_approx());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Ended linux playback"});
}

// Stop from the fixture's starting state still performs the full reset and prints its line.
TEST_F(PlaybackControl, StopWithNothingPlayingStillResetsEverything) {
    endqolm(ctx);
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(ctx.playback.stopper.load(), 1) << "stays set until the next engine starts";
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Ended linux playback"});
}

// With streamer at 2 and a session installed, stop fires the session's stop signal exactly once
// and then clears the mark to 0.
TEST_F(PlaybackControl, StopEndsAPreBufferedPlayback) {
    int stops = 0;
    ctx.playback.streamer = 2;
    auto stop = std::make_shared<StopSignal>();
    const auto counted = stop->subscribe([&] { ++stops; });
    ctx.playback.install_session(stop);
    endqolm(ctx);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(ctx.playback.streamer.load(), 0);
}

TEST_F(PlaybackControl, StopWithoutAPreBufferedPlaybackYetClearsTheMark) {
    ctx.playback.streamer = 2;  // buffering: no playback to stop yet
    endqolm(ctx);
    EXPECT_EQ(ctx.playback.streamer.load(), 0);
}

// The subscriber throws, so the mark stays at 2. The play flag, the label and the console still go
// on as in any stop, with the failure line printed before the end line.
TEST_F(PlaybackControl, FailureToStopPreBufferedPlaybackIsReportedAndStopGoesOn) {
    ctx.playback.streamer = 2;
    ctx.playback.currentplay = 1;
    auto stop = std::make_shared<StopSignal>();
    const auto failing = stop->subscribe([] { throw std::runtime_error("device gone"); });
    ctx.playback.install_session(stop);
    endqolm(ctx);
    EXPECT_EQ(ctx.playback.streamer.load(), 2);
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"couldnt stop pre-buffered playback",
                                                         "Ended linux playback"}));
}

// One stop for every back end: PulseAudio mode stops its playback through the
// same session, but the pre-buffer mark is PortAudio mode's alone.
TEST_F(PlaybackControl, PulseAudioModeStopsTheSessionAndLeavesThePreBufferMarkAlone) {
    ctx.mode = BackendMode::PulseAudio;
    ctx.playback.streamer = 2;
    bool called = false;
    auto stop = std::make_shared<StopSignal>();
    const auto marked = stop->subscribe([&] { called = true; });
    ctx.playback.install_session(stop);
    endqolm(ctx);
    EXPECT_TRUE(called);
    EXPECT_EQ(ctx.playback.streamer.load(), 2);
}

// Pause sets pauser, the Paused label and the Paused button; resume clears them and shows Playing.
// Neither touches currentplay or stopper, and neither prints anything.
TEST_F(PlaybackControl, PauseAndResumeSetFlagLabelAndButton) {
    ctx.playback.currentplay = 1;
    ctx.playback.stopper = 0;
    pausetime(ctx, 1);
    EXPECT_TRUE(ctx.playback.pauser.load());
    EXPECT_EQ(ui.text("playlabel"), "   Paused");
    EXPECT_EQ(ui.play_state(), PlayButtonState::Paused);
    pausetime(ctx, 0);
    EXPECT_FALSE(ctx.playback.pauser.load());
    EXPECT_EQ(ui.text("playlabel"), "   Playing");
    EXPECT_EQ(ui.play_state(), PlayButtonState::Playing);
    EXPECT_EQ(ctx.playback.currentplay.load(), 1);
    EXPECT_EQ(ctx.playback.stopper.load(), 0);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(PlaybackControl, PauseThenStopLeavesTheNextPlaybackUnpaused) {
    pausetime(ctx, 1);
    endqolm(ctx);
    EXPECT_FALSE(ctx.playback.pauser.load());
}

// The output carries out a seek asked for while paused only when the
// playback goes on; the clock shows where it will go on from meanwhile, and
// the output's own clock again once it does. A seek while playing is the
// output's to show.
TEST_F(PlaybackControl, SeekWhilePausedShowsTheTargetUntilThePlaybackGoesOn) {
    // A 3 s, 44100 Hz stereo 16-bit file, with the output's meter at frame 44100, which reads as
    // 1.0 s. While paused, a seek to 2.5 s stores 2.5 × 44100 = 110250 in seek_to, and the clock
    // shows that target. A seek to 9.0 s is past the track's end and shows 3.0.
    const test::TestFile f = test::signal_file("seek_paused.qolm", 3 * 44100, 2, 16);
    test::open_record(ctx, f);
    ctx.playback.currentplay = 1;
    ctx.playback.meters.reset(44100);
    ctx.playback.meters.publish_position(44100, 44100, false, std::chrono::steady_clock::now());
    seekqolm(ctx, 2.0);
    EXPECT_DOUBLE_EQ(position_seconds(ctx), 1.0) << "playing: the output's clock";
    ctx.playback.seek_to = -1;  // carried out by the output
    pausetime(ctx, 1);
    EXPECT_DOUBLE_EQ(position_seconds(ctx), 1.0);
    seekqolm(ctx, 2.5);
    EXPECT_EQ(ctx.playback.seek_to.load(), 110250);
    EXPECT_DOUBLE_EQ(position_seconds(ctx), 2.5) << "paused: the frame it goes on from";
    seekqolm(ctx, 9.0);
    EXPECT_DOUBLE_EQ(position_seconds(ctx), 3.0) << "clamped to the track";
    pausetime(ctx, 0);
    EXPECT_DOUBLE_EQ(position_seconds(ctx), 1.0) << "going on: the output's clock again";
    pausetime(ctx, 1);
    EXPECT_DOUBLE_EQ(position_seconds(ctx), 1.0) << "an earlier pause's seek is not shown";
}

struct VolumeCase {
    const char* entry;
    double value;
};

class VolumeMenu : public PlaybackControl, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeMenu, EntrySetsVolume) {
    ctx.playback.volumevar = 0.5;
    EXPECT_TRUE(volumechange(ctx, GetParam().entry));
    EXPECT_EQ(ctx.playback.volumevar.load(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Entries, VolumeMenu,
                         ::testing::Values(VolumeCase{"100%", 1.0}, VolumeCase{"80%", 0.8},
                                           VolumeCase{"60%", 0.6}, VolumeCase{"40%", 0.4},
                                           VolumeCase{"20%", 0.2}, VolumeCase{"0%", 0.0}),
                         [](const auto& row) {
                             std::string name = row.param.entry;
                             // Drops the trailing percent sign, so the cases are named v100 down
                             // to v0.
                             name.pop_back();
                             return "v" + name;
                         });

// Neither 50% nor the empty string is a menu entry: both calls return false and leave 0.4 in
// place.
TEST_F(PlaybackControl, UnknownVolumeTextChangesNothing) {
    ctx.playback.volumevar = 0.4;
    EXPECT_FALSE(volumechange(ctx, "50%"));
    EXPECT_FALSE(volumechange(ctx, ""));
    EXPECT_EQ(ctx.playback.volumevar.load(), 0.4);
}

}  // namespace
}  // namespace qz
