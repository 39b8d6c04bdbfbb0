// The speaker tests without sound: the two test buffers sample by sample
// against their definition, the two messages character for character, and
// the button and console sequences of a run that is stopped before its tones
// or that cannot reach its back end.

#include "output/speaker_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The definition, written out independently of the program's code: time
// points as numpy's linspace(0, 8, 352800) makes them (i times the spacing).
double t_def(std::size_t i) { return static_cast<double>(i) * (8.0 / 352799.0); }
double h_def(std::size_t i) { return 0.5 * std::sin(2.0 * M_PI * 1000.0 * t_def(i)); }
double l_def(std::size_t i) { return 0.5 * std::sin(2.0 * M_PI * 120.0 * t_def(i)); }
// The two ways of forming t(i) differ in the last bit; at 1000 Hz over 4 s the
// sine's argument reaches 25,000, where that is a few 1e-12.
constexpr double kTolerance = 1e-10;

TEST(SpeakerTestSignals, TimePointsSpanEightSecondsWithBothEnds) {
    EXPECT_EQ(test_time(0), 0.0);
    EXPECT_DOUBLE_EQ(test_time(352799), 8.0);
    EXPECT_DOUBLE_EQ(test_time(1), 8.0 / 352799.0) << "spacing 8/352799 s, not 1/44100 s";
    EXPECT_NE(test_time(44100), 1.0);
}

TEST(SpeakerTestSignals, ChannelTestBufferMatchesItsDefinition) {
    const Block b = channel_test_buffer();
    ASSERT_EQ(b.frames, 352800u);
    ASSERT_EQ(b.channels, 4u);
    std::size_t bad = 0;
    std::string first;
    for (std::size_t f = 0; f < b.frames; ++f) {
        double want[4];
        if (f < 176400) {
            want[0] = want[1] = h_def(f);
            want[2] = want[3] = 0.0;
        } else {
            want[0] = want[1] = 0.0;
            want[2] = want[3] = l_def(f - 176400);  // the low tone starts afresh
        }
        for (int c = 0; c < 4; ++c) {
            const double got = b.row(f)[c];
            const bool ok = want[c] == 0.0 ? got == 0.0 : std::abs(got - want[c]) <= kTolerance;
            if (!ok && bad++ == 0) {
                first = "frame " + std::to_string(f) + " channel " + std::to_string(c + 1);
            }
        }
    }
    EXPECT_EQ(bad, 0u) << "first at " << first;
    // Peaks at half scale: the 1000 Hz tone reaches it within each period.
    EXPECT_NEAR(b.row(11)[0], 0.5, 0.01);
}

TEST(SpeakerTestSignals, LevelTestBufferHasFourTonesWithGaps) {
    const Block b = level_test_buffer();
    ASSERT_EQ(b.frames, 211800u);
    ASSERT_EQ(b.channels, 4u);
    const std::size_t starts[4] = {0, 53900, 107800, 161700};
    std::size_t bad = 0;
    std::string first;
    for (std::size_t f = 0; f < b.frames; ++f) {
        for (int c = 0; c < 4; ++c) {
            double want = 0.0;
            if (f >= starts[c] && f < starts[c] + 50100) want = h_def(f - starts[c]);
            const double got = b.row(f)[c];
            const bool ok = want == 0.0 ? got == 0.0 : std::abs(got - want) <= kTolerance;
            if (!ok && bad++ == 0) {
                first = "frame " + std::to_string(f) + " channel " + std::to_string(c + 1);
            }
        }
    }
    EXPECT_EQ(bad, 0u) << "first at " << first;
    // The gaps are silent on every channel.
    for (std::size_t gap : {50100u, 53899u, 104000u, 107799u, 157900u, 161699u}) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(b.row(gap)[c], 0.0) << gap;
    }
}

struct MessageCase {
    const char* name;
    int test;
    BackendMode mode;
    std::vector<int> map1;
    std::string text;
};

class SpeakerTestMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(SpeakerTestMessage, IsWordForWord) {
    const MessageCase& c = GetParam();
    const std::string got =
        c.test == 0 ? channel_test_message(c.mode, c.map1) : level_test_message(c.map1);
    EXPECT_EQ(got, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpeakerTestMessage,
    testing::Values(
        MessageCase{"ChannelPortAudioDefaultMap",
                    0,
                    BackendMode::PortAudio,
                    {1, 2, 3, 4},
                    "You should first hear high tone out of 1-2 ONLY (stereo pair #1) for about 4 "
                    "seconds, and then a low tone out of 3-4 ONLY (stereo pair #2) for about 4 "
                    "seconds.\n\nIf you don't hear it properly, activate custom channel\nmapping "
                    "and modify the 4.0 settings; or check Enable PulseAudio. Make sure to hit "
                    "'Save settings' after making a change.\n\nPress OK to continue"},
        MessageCase{"ChannelPulseAudioSavedMap",
                    0,
                    BackendMode::PulseAudio,
                    {1, 2, 5, 6},
                    "You should first hear high tone out of 1-2 ONLY (stereo pair #1) for about 4 "
                    "seconds, and then a low tone out of 5-6 ONLY (stereo pair #2) for about 4 "
                    "seconds.\n\nIf you don't hear it properly, activate custom channel\nmapping "
                    "and modify the 4.0 settings; or uncheck Enable PulseAudio. Make sure to hit "
                    "'Save settings' after making a change.\n\nPress OK to continue"},
        MessageCase{"LevelSavedMap",
                    1,
                    BackendMode::PortAudio,
                    {3, 4, 5, 6},
                    "You should first hear high tone out of channel 3 only, followed by the tone "
                    "out of channel 4 only; followed by channel 5 only, followed by channel 6 "
                    "only. Make sure all the levels on your speaker pairs sound equal.\n\n If you "
                    "are missing any channels, go to the Settings tab and adjust the custom "
                    "channel mapping, or uncheck using PulseAudio. Make sure to click Save "
                    "settings.\n\nClick OK to continue."}),
    [](const testing::TestParamInfo<MessageCase>& row) { return row.param.name; });

TEST(SpeakerTestButtons, StartTextsDifferFromTheInitialChannelText) {
    EXPECT_STREQ(test_start_text(0), "Test 4.0 audio");
    EXPECT_STREQ(test_start_text(1), "Test 4.0 Levels");
}

std::vector<test::UiEvent> button_events(const test::RecordingUiBridge& ui) {
    std::vector<test::UiEvent> out;
    for (const auto& e : ui.events()) {
        if (e.kind == "test" || e.kind == "message") out.push_back(e);
    }
    return out;
}

// A bridge that signals when the box is shown, so a test can press "Stop
// audio test" during the second before the tones.
class BoxSignal : public test::RecordingUiBridge {
  public:
    void show_message(const std::string& title, const std::string& message) override {
        RecordingUiBridge::show_message(title, message);
        std::lock_guard lock(m_);
        shown_ = true;
    }
    bool shown() const {
        std::lock_guard lock(m_);
        return shown_;
    }

  private:
    mutable std::mutex m_;
    bool shown_ = false;
};

struct StopCase {
    const char* name;
    int test;
    BackendMode mode;
};

class StopBeforeTones : public testing::TestWithParam<StopCase> {};

// Pressed during the second after the box, "Stop audio test" keeps the tones
// from starting: nothing is opened (the test process has no audio library
// initialised, so any attempt would fail loudly), the button reads its start
// text at once and stays so.
TEST_P(StopBeforeTones, NothingPlaysAndTheButtonIsIdle) {
    const StopCase& c = GetParam();
    BoxSignal ui;
    AppContext ctx(ui);
    ctx.mode = c.mode;
    ConsoleCapture console(false);
    std::thread run([&] { testaudio(ctx, 0, c.test); });
    while (!ui.shown()) std::this_thread::sleep_for(1ms);
    testaudio(ctx, 1, c.test);
    run.join();

    const std::string name = c.test == 0 ? "buttontest" : "buttontest2";
    const std::string start = test_start_text(c.test);
    const auto events = button_events(ui);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (test::UiEvent{"test", name, "Stop audio test [stops]"}));
    EXPECT_EQ(events[1].kind, "message");
    EXPECT_EQ(events[1].target, "Info");
    EXPECT_EQ(events[2], (test::UiEvent{"test", name, start + " [starts]"}));
    EXPECT_EQ(console.lines(), c.test == 0 ? Lines{"Donezo with test audio"} : Lines{});
}

INSTANTIATE_TEST_SUITE_P(Both, StopBeforeTones,
                         testing::Values(StopCase{"ChannelPortAudio", 0, BackendMode::PortAudio},
                                         StopCase{"LevelPortAudio", 1, BackendMode::PortAudio},
                                         StopCase{"ChannelPulseAudio", 0, BackendMode::PulseAudio},
                                         StopCase{"LevelPulseAudio", 1, BackendMode::PulseAudio}),
                         [](const testing::TestParamInfo<StopCase>& row) {
                             return row.param.name;
                         });

TEST(SpeakerTestFailure, NoPulseAudioBackEndGivesTheFailureLinesAndAnIdleButton) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    ctx.mode = BackendMode::PulseAudio;  // but no connection loaded
    ConsoleCapture console(false);
    testaudio(ctx, 0, 1);
    EXPECT_EQ(console.lines(), (Lines{"Something went wrong. Try a different audio device perhaps.",
                                      "PulseAudio: the PulseAudio back end is not loaded"}));
    EXPECT_EQ(ui.text("buttontest2"), "Test 4.0 Levels");
    const auto events = button_events(ui);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (test::UiEvent{"test", "buttontest2", "Test 4.0 Levels [starts]"}));
}

TEST(SpeakerTestStop, StopWithNoTestRunningOnlyResetsTheButton) {
    test::RecordingUiBridge ui;
    AppContext ctx(ui);
    ConsoleCapture console(false);
    testaudio(ctx, 1, 0);
    EXPECT_EQ(ui.text("buttontest"), "Test 4.0 audio");
    EXPECT_TRUE(console.lines().empty());
}

}  // namespace
}  // namespace qz
