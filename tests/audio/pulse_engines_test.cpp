// Real sound in PulseAudio mode: the streaming engine `doqolmstreamsc` and
// the pre-buffer engine `doqolm2sc`, reached through the Play dispatch, play
// into the private test server and are recorded from the monitor of the
// 8-channel sink "qolm_octo": bit-exact on the sink channels the saved maps
// name, a real pause, Stop at once in every phase, and the failure path when
// the server is missing or dies.

#include "playback/pulse_engines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "output/settings_save.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "playback/sample_decoding.h"
#include "support/fake_audio_backend.h"
#include "support/playback_fixture.h"
#include "support/private_pulse_server.h"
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

// The PulseAudio engines report no underflow: they hand the server their
// frames as fast as it takes them, and nothing tells them when it ran out.
// A gap in their sound is the machine's (the writer ran late), and the
// server still plays every frame in order, later; so late frames are
// accepted, and wrong, repeated or missing ones are not.
constexpr bool kLateIsUnreported = true;

enum class Engine { Streaming, Prebuffered };
void PrintTo(Engine e, std::ostream* os) {
    *os << (e == Engine::Streaming ? "streaming" : "pre-buffered");
}

class PulseEngines : public testing::Test {
  protected:
    void SetUp() override {
        backend = std::make_unique<PulseBackend>();
        ctx.mode = BackendMode::PulseAudio;
        ctx.controls.backendvar = 1;
        output = std::make_unique<PulseAudioOutput>(*backend);
        ctx.output.backend = output.get();
    }
    void TearDown() override {
        ui.release();
        if (ctx.playback.currentplay.load() == 1) endqolm(ctx);
        if (player.joinable()) player.join();
        wait_for_engine_end();
        // The engine's worker uses this fixture until its very end.
        EXPECT_TRUE(wait_for_workers(15s)) << "a worker outlived its test";
    }

    void open(const TestFile& f) {
        std::lock_guard lock(ctx.file.mutex);
        ctx.file.record.filename0 = f.path;
        ctx.file.record.numchan00 = f.channels;
        ctx.file.record.bitdepth00 = f.depth;
        ctx.file.record.samplerate00 = kRate;
        ctx.file.record.headsize00 = 50;
    }
    // Play as the Play button does: the dispatch on a worker of its own.
    void play(Engine engine) {
        ctx.controls.buffervar = engine == Engine::Prebuffered ? 1 : 0;
        if (player.joinable()) player.join();
        player = std::thread([this] { getqolminfo_play(ctx, ctx.file.snapshot().filename0); });
    }
    // "Save settings" with these menu texts and the mapping switch off: the
    // PulseAudio engines map all the same.
    void save_maps(const std::string& map40, const std::string& map60, const std::string& map20) {
        ctx.controls.chanmapper = 0;
        test::FakeAudioBackend devices;
        Restarter never{[] {}, [](const std::vector<std::string>&) {}};
        channelchange(ctx, devices, map40, map60, map20, "", never);
        console.clear();
        ui.clear();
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
    // Until no engine holds the output.
    bool wait_for_engine_end(std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_lock owner(ctx.playback.output_owner, std::try_to_lock);
            if (owner.owns_lock() &&
                (ctx.playback.currentplay.load() == 0 || has_line("Something went wrong."))) {
                return true;
            }
            owner = {};
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the engine did not end";
        return false;
    }
    // Until the playback just started has ended: the pre-buffer engine runs on
    // a worker of its own, which may not have claimed the output yet.
    bool wait_for_playback_end(Engine engine) {
        if (player.joinable()) player.join();
        if (engine == Engine::Prebuffered) {
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            while (!has_line("Stopped") && !has_line("Something went wrong.")) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(5ms);
            }
        }
        return wait_for_engine_end();
    }
    bool has_line(const std::string& line) const {
        const Lines lines = console.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    Lines labels() const {
        Lines out;
        for (const auto& e : ui.events()) {
            if (e.kind == "text" && e.target == "playlabel") out.push_back(e.value);
        }
        return out;
    }

    // Sound later than a quarter second after the frame count `at_stop`.
    static std::size_t sound_after(const std::vector<float>& all, std::size_t at_stop) {
        const std::size_t from = (at_stop + kRate / 4) * kSinkChannels;
        if (from >= all.size()) return 0;
        return test::sounding_frames(
            std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
            kSinkChannels);
    }

    std::unique_ptr<PulseBackend> backend;

    std::unique_ptr<PulseAudioOutput> output;
    GateBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console;
    std::thread player;
};

// ---------------------------------------------------------------------------
// Bit-exact on the mapped sink channels

struct ExactCase {
    const char* name;
    Engine engine;
    unsigned channels;
    unsigned depth;
    std::vector<int> outputs;  // 0-based sink channel of each file channel
    friend void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }
};

class PulseExact : public PulseEngines, public testing::WithParamInterface<ExactCase> {};

TEST_P(PulseExact, EveryFrameOnItsSinkChannel) {
    const ExactCase& c = GetParam();
    // Saved maps: 2.0 on 7-8, 4.0 on 1-2 and 5-6, 6.0 on 3 to 8.
    save_maps("[1,2,5,6]", "[3,4,5,6,7,8]", "[7,8]");
    // Not a whole number of Blocks: the last one is unfinished.
    const TestFile f = signal_file(std::string("pe_") + c.name + ".qolm", kRate * 6 / 10 + 77,
                                   c.channels, c.depth);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play(c.engine);
    ASSERT_TRUE(wait_for_playback_end(c.engine));
    const auto samples = rec->finish(300ms);

    if (c.engine == Engine::Streaming) {
        EXPECT_EQ(console.lines(), (Lines{"Streaming playback", "Breaking, no more data"}));
        EXPECT_EQ(labels(), (Lines{"   Playing", "   Stopped"}));
        EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    } else {
        EXPECT_EQ(console.lines(), (Lines{"Buffering entire song before playback",
                                          "Breaking, no more data", "Playing", "Stopped"}));
        EXPECT_EQ(labels(), (Lines{"   Buffering", "   Playing", "   Stopped"}));
    }
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);

    EXPECT_TRUE(test::played_in_order(
        test::compare_aligned(test::from_first_sound(samples, kSinkChannels),
                              test::expected_sound(f, kSinkChannels, c.outputs)),
        kLateIsUnreported));
}

INSTANTIATE_TEST_SUITE_P(
    Files, PulseExact,
    testing::Values(ExactCase{"Streaming2ch16", Engine::Streaming, 2, 16, {6, 7}},
                    ExactCase{"Streaming4ch24", Engine::Streaming, 4, 24, {0, 1, 4, 5}},
                    ExactCase{"Streaming6ch8", Engine::Streaming, 6, 8, {2, 3, 4, 5, 6, 7}},
                    ExactCase{"Prebuffered2ch16", Engine::Prebuffered, 2, 16, {6, 7}},
                    ExactCase{"Prebuffered4ch24", Engine::Prebuffered, 4, 24, {0, 1, 4, 5}},
                    ExactCase{"Prebuffered6ch8", Engine::Prebuffered, 6, 8, {2, 3, 4, 5, 6, 7}}),
    [](const testing::TestParamInfo<ExactCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Pause and Stop

TEST_F(PulseEngines, PauseHaltsAndResumeContinuesWhereItHalted) {
    const TestFile f = signal_file("pe_pause.qolm", kRate * 3 / 2, 2, 16);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play(Engine::Streaming);
    ASSERT_TRUE(rec->wait_for_sound(kRate / 4));
    pausetime(ctx, 1);
    std::this_thread::sleep_for(1200ms);
    const std::size_t sounding_while_paused = test::sounding_frames(rec->samples(), kSinkChannels);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test::sounding_frames(rec->samples(), kSinkChannels), sounding_while_paused)
        << "output went on while paused";
    EXPECT_LT(sounding_while_paused, f.frames()) << "the pause came too late to test anything";
    pausetime(ctx, 0);
    player.join();
    ASSERT_TRUE(wait_for_engine_end());
    const auto samples = rec->finish(300ms);

    // Every frame of the file exactly once, in order, with the pause's
    // silence somewhere between: the longest gap, after which the track goes
    // on where it halted. Any other gap holds late frames.
    // The halt drops what the sink holds: what the monitor had of it sounds
    // again after the silence (see compare_aligned).
    test::SoundComparison heard = test::compare_aligned(
        test::from_first_sound(samples, kSinkChannels), test::expected_sound(f, kSinkChannels),
        test::kMaxLossAtGap, test::kMaxLossAtGap);
    ASSERT_FALSE(heard.gaps.empty()) << "no halt in the output: " << heard.describe();
    const auto pause = std::max_element(
        heard.gaps.begin(), heard.gaps.end(),
        [](const auto& a, const auto& b) { return a.silent_frames < b.silent_frames; });
    EXPECT_GT(pause->silent_frames, static_cast<std::size_t>(kRate))
        << "no real halt in the output";
    // The sink's rewind at the halt leaves the monitor a few ms off either
    // way (see sound_comparison.h), as the transport's pause test allows;
    // the track itself goes on where it halted.
    EXPECT_LE(pause->skipped_frames, test::kMaxLossAtGap) << "frames lost at the pause";
    heard.gaps.erase(pause);
    for (const test::SoundGap& g : heard.gaps) EXPECT_EQ(g.replayed_frames, 0u);
    EXPECT_TRUE(test::played_in_order(heard, kLateIsUnreported));
    EXPECT_EQ(console.lines(), (Lines{"Streaming playback", "Breaking, no more data"}));
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

TEST_F(PulseEngines, StopWhilePausedEndsTheEngine) {
    const TestFile f = signal_file("pe_stop_paused.qolm", kRate * 2, 2, 16);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play(Engine::Streaming);
    ASSERT_TRUE(rec->wait_for_sound(kRate / 4));
    pausetime(ctx, 1);
    std::this_thread::sleep_for(400ms);
    endqolm(ctx);
    player.join();  // the engine (on the Play worker) has returned
    ASSERT_TRUE(wait_for_engine_end(2s));
    const auto samples = rec->finish(300ms);
    EXPECT_EQ(console.lines(), (Lines{"Streaming playback", "Ended linux playback"}));
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_FALSE(ctx.playback.pauser.load());
    EXPECT_LT(test::sounding_frames(samples, kSinkChannels), f.frames());
}

class PulseStopAtOnce : public PulseEngines, public testing::WithParamInterface<Engine> {};

TEST_P(PulseStopAtOnce, StopSilencesThePlayback) {
    const TestFile f = signal_file("pe_stop.qolm", kRate * 3, 4, 16);
    open(f);
    auto rec = test::PulseRecorder::octo();
    play(GetParam());
    ASSERT_TRUE(rec->wait_for_sound(kRate / 4));
    const std::size_t at_stop = rec->frames();
    endqolm(ctx);
    ASSERT_TRUE(wait_for_engine_end(2s)) << "the engine went on after Stop";
    const auto samples = rec->finish(500ms);
    EXPECT_EQ(sound_after(samples, at_stop), 0u) << "still sounding a quarter second after Stop";
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_FALSE(has_line("Breaking, no more data") && GetParam() == Engine::Streaming);
}

INSTANTIATE_TEST_SUITE_P(Engines, PulseStopAtOnce,
                         testing::Values(Engine::Streaming, Engine::Prebuffered),
                         [](const testing::TestParamInfo<Engine>& row) {
                             return row.param == Engine::Streaming ? "Streaming" : "Prebuffered";
                         });

TEST_F(PulseEngines, StopWhileBufferingEndsItAndNothingPlays) {
    const TestFile f = signal_file("pe_stop_buffering.qolm", kRate, 2, 16);
    open(f);
    auto rec = test::PulseRecorder::octo();
    ui.hold();
    play(Engine::Prebuffered);
    ASSERT_TRUE(ui.wait_entered());
    endqolm(ctx);
    ui.release();
    ASSERT_TRUE(wait_for_line("Stopped"));
    ASSERT_TRUE(wait_for_engine_end(2s));
    const auto samples = rec->finish(500ms);
    EXPECT_EQ(test::sounding_frames(samples, kSinkChannels), 0u);
    EXPECT_FALSE(has_line("Playing"));
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
}

TEST_F(PulseEngines, PlayWhileStreamingIsRefused) {
    const TestFile f = signal_file("pe_refused.qolm", kRate, 2, 16);
    open(f);
    play(Engine::Streaming);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!has_line("Streaming playback") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    getqolminfo_play(ctx, f.path);
    EXPECT_TRUE(has_line("currentplay1"));
}

TEST_F(PulseEngines, FileWithoutSamplesEndsAtOnce) {
    const TestFile f = signal_file("pe_empty.qolm", 0, 4, 16);
    open(f);
    play(Engine::Streaming);
    player.join();
    EXPECT_EQ(console.lines(), (Lines{"Streaming playback", "Breaking, no more data"}));
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

// ---------------------------------------------------------------------------
// Failures: a channel count with no map, no server, a server that dies

struct FailCase {
    const char* name;
    Engine engine;
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};
class PulseFailure : public PulseEngines, public testing::WithParamInterface<FailCase> {
  protected:
    // The failure lines and the box; Play refused until Stop.
    void expect_failure_path(const std::string& cause_part) {
        // The box comes from the engine's worker after the lines: wait for it
        // to end, not for a time.
        ASSERT_TRUE(wait_for_workers(15s)) << "the engine's worker did not end";
        const Lines lines = console.lines();
        const auto it = std::find(lines.begin(), lines.end(), "Something went wrong.");
        ASSERT_NE(it, lines.end());
        ASSERT_NE(it + 1, lines.end()) << "no line with the cause";
        EXPECT_NE((it + 1)->find(cause_part), std::string::npos) << *(it + 1);
        const auto events = ui.events();
        const auto box = std::find_if(events.begin(), events.end(), [](const test::UiEvent& e) {
            return e.kind == "message" && e.target == "Error";
        });
        ASSERT_NE(box, events.end());
        // The first line, then the cause in the library's words.
        EXPECT_EQ(box->value.rfind("Something went wrong.\n\n" + *(it + 1), 0), 0u) << box->value;
        EXPECT_EQ(ui.text("playlabel"), kStoppedAfterError);
        EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
        EXPECT_EQ(ctx.playback.currentplay.load(), 1);
    }
};

TEST_P(PulseFailure, ThreeChannelFileHasNoMap) {
    const TestFile f = signal_file("pe_three.qolm", 1000, 3, 16);
    open(f);
    play(GetParam().engine);
    ASSERT_TRUE(wait_for_line("Something went wrong.", 5s));
    player.join();
    ASSERT_TRUE(wait_for_engine_end(5s));
    expect_failure_path("3 channels");
}

TEST_P(PulseFailure, NoServerGivesTheErrorPathQuickly) {
    backend = std::make_unique<PulseBackend>(
        PulseOptions{"unix:/nonexistent/qolm-zarno/native", 2000ms, 2000ms});
    output = std::make_unique<PulseAudioOutput>(*backend);
    ctx.output.backend = output.get();
    const TestFile f = signal_file("pe_noserver.qolm", 1000, 2, 16);
    open(f);
    play(GetParam().engine);
    ASSERT_TRUE(wait_for_line("Something went wrong.", 3s));
    player.join();
    ASSERT_TRUE(wait_for_engine_end(3s));
    expect_failure_path("could not connect");
}

// A bit depth without a half-scale plays nothing, and the window and the box
// say so, in both engines (streaming says it on the console as a read
// failure, pre-buffered on the error stream).
TEST_P(PulseFailure, BitDepthWithoutHalfScaleShowsTheFailure) {
    const TestFile f = signal_file("pe_depth32.qolm", 1000, 2, 16);
    open(f);
    {
        std::lock_guard lock(ctx.file.mutex);
        ctx.file.record.bitdepth00 = 32;
    }
    play(GetParam().engine);
    player.join();
    ASSERT_TRUE(wait_for_workers(15s));
    const auto events = ui.events();
    const auto box = std::find_if(events.begin(), events.end(), [](const test::UiEvent& e) {
        return e.kind == "message" && e.target == "Error";
    });
    ASSERT_NE(box, events.end()) << "no box";
    EXPECT_NE(box->value.find("32"), std::string::npos) << box->value;
    if (GetParam().engine == Engine::Streaming) {
        const Lines lines = console.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Something went wrong read1");
        EXPECT_EQ(box->value.rfind("Something went wrong.\n\n" + lines[1], 0), 0u) << box->value;
    }
    EXPECT_EQ(ui.text("playlabel"), kStoppedAfterError);
    EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    EXPECT_EQ(ctx.playback.currentplay.load(), 1) << "Play is refused until Stop";
}

TEST_P(PulseFailure, ServerKilledMidPlaybackIsReportedAndLaterPlaybackWorks) {
    test::PrivatePulseServer server;
    backend = std::make_unique<PulseBackend>(PulseOptions{server.address(), 2000ms, 2000ms});
    output = std::make_unique<PulseAudioOutput>(*backend);
    ctx.output.backend = output.get();
    const TestFile f = signal_file("pe_killed.qolm", kRate * 3, 2, 16);
    open(f);
    play(GetParam().engine);
    ASSERT_TRUE(wait_for_line(
        GetParam().engine == Engine::Streaming ? "Streaming playback" : "Playing", 5s));
    std::this_thread::sleep_for(300ms);
    server.kill();
    ASSERT_TRUE(wait_for_line("Something went wrong.", 2s)) << "the dead server went unreported";
    player.join();
    ASSERT_TRUE(wait_for_engine_end(2s));
    expect_failure_path("lost the connection");

    // Still usable: Stop frees the playback, and with the server back a new
    // playback plays to its end.
    endqolm(ctx);
    server.start();
    const TestFile g = signal_file("pe_after.qolm", kRate / 4, 2, 16);
    open(g);
    console.clear();
    play(GetParam().engine);
    ASSERT_TRUE(wait_for_playback_end(GetParam().engine));
    EXPECT_TRUE(has_line("Breaking, no more data"));
    EXPECT_FALSE(has_line("Something went wrong."));
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PulseFailure,
                         testing::Values(FailCase{"Streaming", Engine::Streaming},
                                         FailCase{"Prebuffered", Engine::Prebuffered}),
                         [](const testing::TestParamInfo<FailCase>& row) {
                             return row.param.name;
                         });

}  // namespace
}  // namespace qz
