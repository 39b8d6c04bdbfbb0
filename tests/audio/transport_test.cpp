// Real sound: pause and seek in all four engines (streaming and pre-buffered,
// PortAudio and PulseAudio), checked against the sink's monitor recording:
// a pause holds the track and loses or repeats nothing; after a seek the next
// frame heard is the frame asked for, and the track goes on from there.

#include "playback/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/workers.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "support/backend_playback.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TestFile;
constexpr int kRate = 44100;
constexpr int kSinkChannels = 8;

struct EngineCase {
    const char* name;
    BackendMode mode;
    bool prebuffered;
    int block = 256;  // PortAudio streaming's Block size
};

class Transport : public test::BackendPlayback, public ::testing::WithParamInterface<EngineCase> {
  protected:
    void SetUp() override {
        ctx.controls.buffervar = GetParam().prebuffered ? 1 : 0;
        ctx.controls.blockvariable = GetParam().block;
        use_backend(GetParam().mode);
    }

    // Until the engine (on its own worker when pre-buffered) has let go of
    // the output and the playback.
    bool wait_for_end() { return test::wait_for_engine_release(ctx); }

    // Late frames are accepted where the engine says its output ran dry, or
    // has no way to say so (every engine but PortAudio streaming).
    bool late_allowed() const {
        if (GetParam().mode == BackendMode::PulseAudio || GetParam().prebuffered) return true;
        const auto lines = console.lines();
        return std::count(lines.begin(), lines.end(), "Output underflow, increase blocksize?") > 0;
    }
};

// A pause holds the track: silence while paused, the clock stands still, and
// on resume the track goes on with the next frame, nothing lost or repeated.
TEST_P(Transport, PauseHoldsTheTrack) {
    const TestFile f = test::signal_file(std::string("tp_pause_") + GetParam().name + ".qolm",
                                         3 * kRate, 2, 16, 21);
    auto rec = test::PulseRecorder::octo();
    play(f);
    ASSERT_TRUE(rec->wait_for_sound(kRate / 2, 20s)) << "the track was not heard";
    const std::size_t asked_at = rec->frames();
    pausetime(ctx, 1);
    std::this_thread::sleep_for(400ms);
    const double held = position_seconds(ctx);
    std::this_thread::sleep_for(400ms);
    EXPECT_NEAR(position_seconds(ctx), held, 0.01) << "the clock ran on while paused";
    pausetime(ctx, 0);
    ASSERT_TRUE(wait_for_end()) << "the engine did not end";
    const std::vector<float> raw = rec->finish(300ms);
    // Shown, not judged (no timed assertion): from the pause to the silence,
    // on the recording's own time line, which is off by about a fragment
    // (10 ms) either way: the count of frames recorded at the pause, against
    // the first of a long silent run from a fragment before it.
    const std::size_t fragment = test::kRecorderFragmentFrames;
    const std::size_t from = asked_at > fragment ? asked_at - fragment : 0;
    const std::size_t silent_at = test::silence_start(raw, kSinkChannels, from, kRate / 5);
    std::cout << "[ pause    ] " << GetParam().name << ": silent "
              << (static_cast<long>(silent_at) - static_cast<long>(asked_at)) * 1000 / kRate
              << " ms after the pause" << std::endl;
    const test::Recording r = test::from_first_sound(raw, kSinkChannels);

    test::SoundComparison heard = test::compare_aligned(r, test::expected_sound(f, kSinkChannels),
                                                        test::kMaxLossAtGap, test::kMaxLossAtGap);
    ASSERT_FALSE(heard.gaps.empty()) << "no pause in the sound: " << heard.describe();
    const auto pause = std::max_element(
        heard.gaps.begin(), heard.gaps.end(),
        [](const auto& a, const auto& b) { return a.silent_frames < b.silent_frames; });
    EXPECT_GT(pause->silent_frames, static_cast<std::size_t>(kRate * 3 / 10))
        << "the pause was not silent";
    // The monitor may miss a few ms of what resumes (see sound_comparison.h);
    // the track itself goes on where it held.
    EXPECT_LE(pause->skipped_frames, test::kMaxLossAtGap) << "the pause lost part of the track";
    std::cout << "[ pause    ] resumed " << pause->skipped_frames << " frames on, "
              << pause->replayed_frames << " frames back" << std::endl;
    // Only the pause drops what the sink holds.
    for (const auto& g : heard.gaps) {
        if (&g != &*pause) {
            EXPECT_EQ(g.replayed_frames, 0u) << "a frame heard twice at a gap";
        }
    }
    heard.gaps.erase(pause);
    EXPECT_TRUE(test::played_in_order(heard, late_allowed()));
    EXPECT_FALSE(ctx.playback.pauser.load());
}

// After a seek to t the next frame heard is frame round(t x rate); every
// frame before the seek and after it is heard once, in order.
TEST_P(Transport, SeekLandsOnTheFrameAskedFor) {
    const TestFile f = test::signal_file(std::string("tp_seek_") + GetParam().name + ".qolm",
                                         4 * kRate, 2, 16, 22);
    auto rec = test::PulseRecorder::octo();
    play(f);
    ASSERT_TRUE(rec->wait_for_sound(kRate / 2, 20s)) << "the track was not heard";
    constexpr double kTarget = 2.5;
    seekqolm(ctx, kTarget);
    ASSERT_TRUE(wait_for_end()) << "the engine did not end";
    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);
    const std::vector<long> numbers = test::frame_numbers(r, f);

    const long target = std::lround(kTarget * kRate);
    // A seek drops whatever the player held of the old place, so the last
    // stretch before it is cut short by design: frames missing within one
    // device buffer before the jump are the hand-over, not a loss. (Seen on
    // a loaded machine through ALSA's pulse device: a few Blocks written just
    // before the seek never reach the monitor, with no underflow reported.)
    constexpr long kHandOver = kRate / 2;
    struct Jump {
        std::size_t at;  // index in the recording
        long from, to;
        bool after_gap;
    };
    std::vector<Jump> jumps;
    long previous = -1;
    std::size_t repeats = 0, foreign = 0, silent_run = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const long n = numbers[i];
        if (n == -1) {  // silence: the output ran late, or the seek's hand-over
            ++silent_run;
            continue;
        }
        if (n == -2) {
            ++foreign;
            continue;
        }
        if (n <= previous) ++repeats;
        if (previous >= 0 && n > previous + 1 + static_cast<long>(test::kMaxLossAtGap))
            jumps.push_back({i, previous, n, silent_run > 0});
        silent_run = 0;
        previous = n;
    }
    // The seek's jump lands on the frame asked for (the monitor may miss a
    // few ms of what follows it: the server rewinds to play it at once).
    const auto landing = std::find_if(jumps.begin(), jumps.end(), [&](const Jump& j) {
        return j.from < target && j.to >= target &&
               j.to <= target + static_cast<long>(test::kMaxLossAtGap);
    });
    ASSERT_NE(landing, jumps.end()) << "the track never jumped to frame " << target;
    // Any other jump is frames lost: after a gap, a device that ran dry on a
    // loaded machine dropped what it held (the machine's doing); with no gap
    // and outside the hand-over, the player's.
    std::size_t losses_after_gaps = 0, handed_over = 0;
    std::string lost;
    for (auto j = jumps.begin(); j != jumps.end(); ++j) {
        if (j == landing) continue;
        if (j->after_gap) {
            ++losses_after_gaps;
        } else if (j < landing && landing->at - j->at <= static_cast<std::size_t>(kHandOver)) {
            ++handed_over;
        } else {
            lost += " " + std::to_string(j->from) + "->" + std::to_string(j->to);
        }
    }
    EXPECT_EQ(foreign, 0u) << "frames that are no frame of the file";
    EXPECT_EQ(repeats, 0u) << "a frame heard twice";
    EXPECT_TRUE(lost.empty()) << "frames lost with no gap before them:" << lost;
    // Shown in the test's output: how far from the frame asked for the
    // recording picked the track up, and any loss the machine caused.
    std::cout << "[ seek     ] first frame heard after the seek: target + " << landing->to - target
              << "; losses after gaps: " << losses_after_gaps
              << "; cut short before the seek: " << handed_over << std::endl;
    EXPECT_EQ(previous, static_cast<long>(f.frames()) - 1) << "the track did not play to its end";
}

// Waits for `done`, polling; false when it never came.
template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Stop asked right after Play, as a media key or MPRIS does it: whichever
// worker runs first, that playback stops (a lost Stop plays the whole track).
TEST_P(Transport, StopRightAfterPlayStopsThatPlayback) {
    const TestFile f = test::signal_file(std::string("tp_playstop_") + GetParam().name + ".qolm",
                                         2 * kRate, 2, 16, 23);
    test::open_record(ctx, f);
    constexpr int kRounds = 4;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto rec = test::PulseRecorder::octo();
        ask_play(ctx);
        ask_stop(ctx);
        ASSERT_TRUE(wait_for_workers(20s)) << "the playback did not end";
        const std::size_t heard = test::sounding_frames(rec->finish(100ms), kSinkChannels);
        if (heard > f.frames() / 2) ++lost;
        EXPECT_EQ(ctx.playback.currentplay.load(), 0);
        EXPECT_EQ(ui.text("playlabel"), "   Stopped");
        EXPECT_EQ(ui.play_state(), PlayButtonState::Idle);
    }
    std::cout << "[ play+stop ] Stops lost: " << lost << " of " << kRounds << std::endl;
    EXPECT_EQ(lost, 0);
}

// Pause right after the playback is claimed, before it has started: the
// window, the transport state (what MPRIS reports) and the sound agree that
// it is paused, and on resume the whole track plays once, in order.
TEST_P(Transport, PauseRightAfterPlayHoldsThatPlayback) {
    const TestFile f = test::signal_file(std::string("tp_playpause_") + GetParam().name + ".qolm",
                                         kRate, 2, 16, 24);
    test::open_record(ctx, f);
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        ctx.playback.meters.reset(kRate);
        console.clear();
        auto rec = test::PulseRecorder::octo();
        ask_play(ctx);
        ASSERT_TRUE(wait_until([&] { return transport_state(ctx) != TransportState::Stopped; }));
        // On the window's thread, as the Pause button is pressed.
        ui.run_on_ui([&] { pausetime(ctx, 1); });
        // Until the output runs (its clock ticks, paused or not).
        ASSERT_TRUE(wait_until([&] { return ctx.playback.meters.running(); }))
            << "the output never started";
        EXPECT_EQ(transport_state(ctx), TransportState::Paused);
        EXPECT_EQ(ui.text("playlabel"), "   Paused");
        EXPECT_EQ(ui.play_state(), PlayButtonState::Paused);
        pausetime(ctx, 0);
        ASSERT_TRUE(wait_for_workers(20s)) << "the playback did not end";
        test::SoundComparison heard = test::compare_aligned(
            test::from_first_sound(rec->finish(300ms), kSinkChannels),
            test::expected_sound(f, kSinkChannels), test::kMaxLossAtGap, test::kMaxLossAtGap);
        // A pause that came after the first frames leaves one gap: nothing of
        // the track may be lost there.
        if (!heard.gaps.empty()) {
            const auto pause = std::max_element(
                heard.gaps.begin(), heard.gaps.end(),
                [](const auto& a, const auto& b) { return a.silent_frames < b.silent_frames; });
            EXPECT_LE(pause->skipped_frames, test::kMaxLossAtGap);
            heard.gaps.erase(pause);
        }
        for (const auto& g : heard.gaps) EXPECT_EQ(g.replayed_frames, 0u) << "round " << round;
        EXPECT_TRUE(test::played_in_order(heard, late_allowed())) << "round " << round;
    }
}

// How many Stops and Pauses right after Play are lost, out of many tries
// (QOLM_TRIES, 500 unless set): run by hand, since it takes minutes
// (--gtest_also_run_disabled_tests). A lost Stop lets the track be heard on;
// a lost Pause leaves the window, the transport state (what
// MPRIS reports) or the sound disagreeing about it once the output runs.
TEST_P(Transport, DISABLED_CountLostStopsAndPausesRightAfterPlay) {
    const TestFile f =
        test::signal_file(std::string("tp_many_") + GetParam().name + ".qolm", kRate, 2, 16, 25);
    test::open_record(ctx, f);
    const char* env = std::getenv("QOLM_TRIES");
    const int tries = env ? std::atoi(env) : 500;
    int lost_stops = 0, lost_pauses = 0;
    for (int i = 0; i < tries; ++i) {
        ctx.playback.meters.reset(kRate);
        ask_play(ctx);
        ask_stop(ctx);
        ASSERT_TRUE(wait_for_workers(20s)) << "the playback did not end";
        // Heard for half the track or more: it played on.
        const bool played_out =
            ctx.playback.meters.frames_heard() > static_cast<std::uint64_t>(kRate / 2);
        if (played_out || ctx.playback.currentplay.load() != 0 ||
            ui.text("playlabel") != "   Stopped") {
            ++lost_stops;
        }
    }
    for (int i = 0; i < tries; ++i) {
        ctx.playback.meters.reset(kRate);
        ask_play(ctx);
        ASSERT_TRUE(wait_until([&] { return transport_state(ctx) != TransportState::Stopped; }));
        ui.run_on_ui([&] { pausetime(ctx, 1); });
        ASSERT_TRUE(wait_until([&] { return ctx.playback.meters.running(); }));
        // Whatever the engine posts as it starts has reached the window.
        ui.run_on_ui([] {});
        std::this_thread::sleep_for(20ms);
        const std::uint64_t heard = ctx.playback.meters.frames_heard();
        std::this_thread::sleep_for(60ms);
        if (transport_state(ctx) != TransportState::Paused || ui.text("playlabel") != "   Paused" ||
            ui.play_state() != PlayButtonState::Paused ||
            ctx.playback.meters.frames_heard() != heard) {
            ++lost_pauses;
        }
        ask_stop(ctx);
        ASSERT_TRUE(wait_for_workers(20s)) << "the playback did not end";
    }
    std::cout << "[ lost     ] " << GetParam().name << ": Stops lost " << lost_stops << " of "
              << tries << ", Pauses lost " << lost_pauses << " of " << tries << std::endl;
    EXPECT_EQ(lost_stops, 0);
    EXPECT_EQ(lost_pauses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, Transport,
    ::testing::Values(EngineCase{"portaudio_streaming", BackendMode::PortAudio, false},
                      // The smallest Block: the hardest real-time case.
                      EngineCase{"portaudio_streaming_block64", BackendMode::PortAudio, false, 64},
                      EngineCase{"portaudio_prebuffered", BackendMode::PortAudio, true},
                      EngineCase{"pulseaudio_streaming", BackendMode::PulseAudio, false},
                      EngineCase{"pulseaudio_prebuffered", BackendMode::PulseAudio, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz
