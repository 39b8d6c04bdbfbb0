/*
 * Tests getqolminfo_play, which first checks the play flag and the open file. It then passes
 * EngineArgs built from the file record to one of the PlayEngines, chosen by backend mode and
 * buffervar. The engines here are fakes that log their name, arguments and thread. The fixture
 * captures console lines and UI events, so each test sees which engine ran, where, and what the
 * user was told.
 */
#include "playback/play_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

// Fake engines that record which one ran, with what and on which thread.
struct EngineLog {
    // Engines may write these fields from another thread, so every access goes through mutex; cv
    // wakes wait_for_run once which is set.
    std::mutex mutex;
    std::condition_variable cv;
    std::string which;
    EngineArgs args;
    std::thread::id thread;

    PlayEngine engine(const std::string& name) {
        return [this, name](AppContext&, const EngineArgs& a) {
            std::lock_guard lock(mutex);
            which = name;
            args = a;
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    PlayEngines all() {
        return {engine("dostream1"), engine("doqolm2"), engine("doqolmstreamsc"),
                engine("doqolm2sc")};
    }
    // Prebuffer engines run on their own thread, so a test must wait here, for up to five seconds,
    // before reading the log. False means no engine ran in time.
    bool wait_for_run() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return !which.empty(); });
    }
};

class PlayDispatch : public ::testing::Test {
  protected:
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console;
    EngineLog log;

    // Sets the shared record under its mutex. The 48000, 24, 6 and 88 here are what EngineChoice
    // expects to reach the engine.
    void open_file() {
        std::lock_guard lock(ctx.file.mutex);
        ctx.file.record = {};
        ctx.file.record.filename0 = "/music/track.qolm";
        ctx.file.record.samplerate00 = 48000;
        ctx.file.record.bitdepth00 = 24;
        ctx.file.record.numchan00 = 6;
        ctx.file.record.headsize00 = 88;
    }
};

// A nonzero currentplay makes the call print one line and return: no engine runs, no UI event
// appears and the flag is unchanged.
TEST_F(PlayDispatch, RefusedWhileAnEngineHoldsThePlayback) {
    open_file();
    ctx.playback.currentplay = 1;
    getqolminfo_play(ctx, "/music/track.qolm", log.all());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"currentplay1"});
    EXPECT_TRUE(log.which.empty());
    EXPECT_TRUE(ui.events().empty());
    EXPECT_EQ(ctx.playback.currentplay.load(), 1);
}

// Here the clicked path is empty and the record is left untouched.
TEST_F(PlayDispatch, RefusedWithoutAnOpenFile) {
    getqolminfo_play(ctx, "", log.all());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Please open a .qolm file first."});
    EXPECT_TRUE(log.which.empty());
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

struct Choice {
    const char* name;
    BackendMode mode;
    int buffervar;
    const char* engine;
    bool own_worker;
};

class EngineChoice : public PlayDispatch, public ::testing::WithParamInterface<Choice> {};

// Stream engines run on the calling thread and prebuffer engines on another, as own_worker states.
// Every argument except the path comes from the record.
TEST_P(EngineChoice, PicksTheEngineByCheckBoxAndMode) {
    const Choice& c = GetParam();
    open_file();
    ctx.mode = c.mode;
    ctx.controls.buffervar = c.buffervar;
    getqolminfo_play(ctx, "/music/track.qolm", log.all());
    ASSERT_TRUE(log.wait_for_run());
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.which, c.engine);
    EXPECT_EQ(log.thread != std::this_thread::get_id(), c.own_worker);
    EXPECT_EQ(log.args.path, "/music/track.qolm");
    EXPECT_EQ(log.args.samplerate, 48000u);
    EXPECT_EQ(log.args.bitdepth, 24u);
    EXPECT_EQ(log.args.channels, 6u);
    EXPECT_EQ(log.args.headsize, 88u);
    EXPECT_TRUE(console.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engines, EngineChoice,
    ::testing::Values(Choice{"portaudio_stream", BackendMode::PortAudio, 0, "dostream1", false},
                      Choice{"portaudio_prebuffer", BackendMode::PortAudio, 1, "doqolm2", true},
                      Choice{"pulse_stream", BackendMode::PulseAudio, 0, "doqolmstreamsc", false},
                      Choice{"pulse_prebuffer", BackendMode::PulseAudio, 1, "doqolm2sc", true}),
    [](const auto& row) { return std::string(row.param.name); });

// The record says track.qolm, yet the engine gets the path passed to the call.
TEST_F(PlayDispatch, PathIsTheOneGivenAtTheClick) {
    open_file();
    getqolminfo_play(ctx, "/music/clicked.qolm", log.all());
    ASSERT_TRUE(log.wait_for_run());
    EXPECT_EQ(log.args.path, "/music/clicked.qolm");
}

// The dispatcher prints a fixed line, then the exception text. It neither resets currentplay nor
// raises a box, so a flag the engine set before throwing stays at 1.
TEST_F(PlayDispatch, EngineFailureIsPrintedAndChangesNoFlag) {
    open_file();
    PlayEngines engines = log.all();
    engines.dostream1 = [](AppContext& c, const EngineArgs&) {
        c.playback.currentplay = 1;  // the engine's claim
        throw std::runtime_error("Unsupported bit depth 32");
    };
    getqolminfo_play(ctx, "/music/track.qolm", engines);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Something went wrong read1", "Unsupported bit depth 32"}));
    EXPECT_EQ(ctx.playback.currentplay.load(), 1);
    EXPECT_TRUE(ui.events().empty()) << "no box";
}

// A null engine is handled like a throwing one: the same first line is printed and nothing runs.
TEST_F(PlayDispatch, MissingEngineIsReportedAsAFailure) {
    open_file();
    ctx.controls.buffervar = 1;
    PlayEngines engines = log.all();
    engines.doqolm2 = nullptr;
    getqolminfo_play(ctx, "/music/track.qolm", engines);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Something went wrong read1");
    EXPECT_TRUE(log.which.empty());
}

}  // namespace
}  // namespace qz
