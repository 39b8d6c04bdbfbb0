// Real sound from the speaker tests: recorded from the monitor of the
// 8-channel test sink, the channel test gives about 4 s of 1000 Hz on the
// first pair then about 4 s of 120 Hz on the second, and the level test four
// tones of 50,100 frames with 3,800-frame gaps, on the outputs the saved 4.0
// map names; frequencies and placement are measured from the recording.
// "Stop audio test" silences a test at once in both back ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/audio_system.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "output/settings_save.h"
#include "output/speaker_test.h"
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
constexpr int kSink = 8;

// First and last frame of a channel that is not silent; {npos, npos} when
// it is silent throughout.
struct Span {
    std::size_t first = std::string::npos;
    std::size_t last = std::string::npos;
    std::size_t length() const { return first == std::string::npos ? 0 : last - first + 1; }
};
Span sounding_span(const std::vector<float>& s, int channel, std::size_t from = 0,
                   std::size_t to = std::string::npos) {
    Span out;
    const std::size_t frames = std::min(s.size() / kSink, to);
    for (std::size_t f = from; f < frames; ++f) {
        if (s[f * kSink + static_cast<std::size_t>(channel)] != 0.0f) {
            if (out.first == std::string::npos) out.first = f;
            out.last = f;
        }
    }
    return out;
}

// The runs of three or more frames within [from, to) where every one of
// `channels` is exactly zero. A tone crosses zero on a single sample at most,
// so such a run inside a tone is a gap the sound server filled after an
// underflow: late, not lost, and left out of a tone's length. Right after
// each gap the monitor may also skip up to kMaxLossAtGap frames that the sink
// did play (see sound_comparison.h).
struct Gaps {
    std::size_t count = 0;
    std::size_t frames = 0;
};
Gaps underflow_gaps(const std::vector<float>& s, std::initializer_list<int> channels,
                    std::size_t from, std::size_t to) {
    constexpr std::size_t kShortestGap = 3;
    Gaps gaps;
    std::size_t run = 0;
    const auto close_run = [&] {
        if (run >= kShortestGap) {
            ++gaps.count;
            gaps.frames += run;
        }
        run = 0;
    };
    for (std::size_t f = from; f < to; ++f) {
        const bool silent = std::all_of(channels.begin(), channels.end(), [&](int c) {
            return s[f * kSink + static_cast<std::size_t>(c)] == 0.0f;
        });
        if (silent) {
            ++run;
        } else {
            close_run();
        }
    }
    close_run();
    return gaps;
}

// A tone of `expected` frames on `channels`, heard within `span`: every frame
// of it and no more, less only what the monitor may skip after each gap.
void expect_tone_length(const std::vector<float>& s, Span span, std::initializer_list<int> channels,
                        std::size_t expected, std::size_t slack) {
    const Gaps gaps = underflow_gaps(s, channels, span.first, span.last + 1);
    const std::size_t heard = span.length() - gaps.frames;
    EXPECT_LE(heard, expected + slack) << gaps.count << " gaps of " << gaps.frames << " frames";
    EXPECT_GE(heard + gaps.count * test::kMaxLossAtGap + slack, expected)
        << gaps.count << " gaps of " << gaps.frames << " frames";
}

// Frequency from the upward zero crossings within a span of a channel, over
// the periods that no gap interrupts (the frames skipped at a gap would
// shorten the one that spans it).
double frequency(const std::vector<float>& s, int channel, Span span) {
    std::size_t periods = 0, frames = 0, last_up = 0, silent_run = 0;
    bool up_seen = false, gap_since_up = false;
    for (std::size_t f = span.first + 1; f <= span.last; ++f) {
        const float a = s[(f - 1) * kSink + static_cast<std::size_t>(channel)];
        const float b = s[f * kSink + static_cast<std::size_t>(channel)];
        silent_run = b == 0.0f ? silent_run + 1 : 0;
        if (silent_run >= 3) gap_since_up = true;
        if (a < 0.0f && b >= 0.0f) {
            if (up_seen && !gap_since_up) {
                ++periods;
                frames += f - last_up;
            }
            up_seen = true;
            gap_since_up = false;
            last_up = f;
        }
    }
    if (frames == 0) return 0.0;
    return static_cast<double>(periods) * kRate / static_cast<double>(frames);
}

float peak(const std::vector<float>& s, int channel, Span span) {
    float p = 0.0f;
    for (std::size_t f = span.first; f <= span.last; ++f) {
        p = std::max(p, std::abs(s[f * kSink + static_cast<std::size_t>(channel)]));
    }
    return p;
}

class SpeakerTestSound : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        audio_ = new AudioSystem();
        (void)audio_->portaudio_ready();  // PortAudio starts on a thread of its own
    }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }

    void use_pulse() {
        backend = std::make_unique<PulseBackend>();
        ctx.mode = BackendMode::PulseAudio;
        ctx.controls.backendvar = 1;
        output = std::make_unique<PulseAudioOutput>(*backend);
        ctx.output.backend = output.get();
    }
    void use_portaudio() {
        ctx.mode = BackendMode::PortAudio;
        ctx.controls.backendvar = 0;
        const int device = test::portaudio_device_named("pulse");
        ASSERT_GE(device, 0) << "ALSA's pulse device is missing (libasound2-plugins)";
        ctx.output.devicechoice = device;
        ctx.output.backend = &audio_->backend();
    }
    void save_40(const std::string& map40, bool mapping) {
        ctx.controls.chanmapper = mapping ? 1 : 0;
        test::FakeAudioBackend devices;
        Restarter never{[] {}, [](const std::vector<std::string>&) {}};
        channelchange(ctx, devices, map40, "[1,2,3,4,5,6]", "[1,2]", "", never);
        console.clear();
        ui.clear();
    }
    static void expect_silent(const std::vector<float>& s, std::initializer_list<int> channels) {
        for (int c : channels) EXPECT_EQ(sounding_span(s, c).length(), 0u) << "sink channel " << c;
    }

    static AudioSystem* audio_;
    std::unique_ptr<PulseBackend> backend;
    std::unique_ptr<PulseAudioOutput> output;
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console;
};

AudioSystem* SpeakerTestSound::audio_ = nullptr;

// PulseAudio mode maps through the saved 4.0 map even with mapping off.
TEST_F(SpeakerTestSound, ChannelTestInPulseAudioMode) {
    use_pulse();
    save_40("[1,2,5,6]", false);
    auto rec = test::PulseRecorder::octo();
    testaudio(ctx, 0, 0);
    const auto s = rec->finish(500ms);

    EXPECT_EQ(console.lines(), Lines{"Donezo with test audio"});
    EXPECT_EQ(ui.text("buttontest"), "Test 4.0 audio");
    const auto events = ui.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].kind, "message");
    EXPECT_NE(events[1].value.find("out of 1-2 ONLY"), std::string::npos);
    EXPECT_NE(events[1].value.find("out of 5-6 ONLY"), std::string::npos);

    const Span high = sounding_span(s, 0);
    const Span low = sounding_span(s, 4);
    ASSERT_GT(high.length(), 0u);
    ASSERT_GT(low.length(), 0u);
    // About 4 s each, the low tone right after the high one; a gap that an
    // underflow left inside a tone makes it late, not longer.
    expect_tone_length(s, high, {0}, 176400, 2);
    expect_tone_length(s, low, {4}, 176400, 2);
    expect_tone_length(s, {high.first, low.first - 1}, {0, 4}, 176400, 2);
    EXPECT_NEAR(frequency(s, 0, high), 1000.0, 2.0);
    EXPECT_NEAR(frequency(s, 4, low), 120.0, 0.5);
    EXPECT_NEAR(peak(s, 0, high), 0.5f, 0.001f);
    // The pair plays the same tone; nothing else sounds.
    EXPECT_EQ(sounding_span(s, 1).first, high.first);
    EXPECT_EQ(sounding_span(s, 5).first, low.first);
    EXPECT_EQ(sounding_span(s, 0, low.first).length(), 0u) << "the high tone went on";
    expect_silent(s, {2, 3, 6, 7});
}

// The level test through each back end: four tones in turn on the outputs
// that the saved map names (PortAudio mode with mapping on).
struct LevelCase {
    const char* name;
    bool pulse;
    std::vector<int> sink_channels;  // 0-based, in test channel order
    friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
};
class LevelTest : public SpeakerTestSound, public testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, FourTonesInTurnWithGaps) {
    const LevelCase& c = GetParam();
    if (c.pulse) {
        use_pulse();
    } else {
        use_portaudio();
    }
    save_40("[3,4,5,6]", true);
    auto rec = test::PulseRecorder::octo();
    testaudio(ctx, 0, 1);
    const auto s = rec->finish(500ms);

    EXPECT_TRUE(console.lines().empty()) << console.lines().front();
    EXPECT_EQ(ui.text("buttontest2"), "Test 4.0 Levels");
    std::vector<Span> tones;
    for (int ch : c.sink_channels) tones.push_back(sounding_span(s, ch));
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("tone " + std::to_string(k + 1));
        ASSERT_GT(tones[k].length(), 0u);
        // 50,100 frames; the first is the sine's zero, so 50,099 sound.
        expect_tone_length(s, tones[k], {c.sink_channels[k]}, 50099, 1);
        EXPECT_NEAR(frequency(s, c.sink_channels[k], tones[k]), 1000.0, 2.0);
        if (k > 0) {
            // In order, 3,800 silent frames after the previous tone.
            EXPECT_NEAR(static_cast<double>(tones[k].first - tones[k - 1].last - 1), 3801.0, 1.0);
        }
    }
    std::vector<int> others;
    for (int ch = 0; ch < kSink; ++ch) {
        if (std::find(c.sink_channels.begin(), c.sink_channels.end(), ch) ==
            c.sink_channels.end()) {
            EXPECT_EQ(sounding_span(s, ch).length(), 0u) << "sink channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, LevelTest,
                         testing::Values(LevelCase{"PulseAudio", true, {2, 3, 4, 5}},
                                         LevelCase{"PortAudioMapped", false, {2, 3, 4, 5}}),
                         [](const testing::TestParamInfo<LevelCase>& row) {
                             return row.param.name;
                         });

class StopAudioTest : public SpeakerTestSound, public testing::WithParamInterface<bool> {};

TEST_P(StopAudioTest, SilencesAtOnce) {
    if (GetParam()) {
        use_pulse();
    } else {
        use_portaudio();
    }
    auto rec = test::PulseRecorder::octo();
    std::thread run([&] { testaudio(ctx, 0, 0); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::sounding_frames(rec->samples(), kSink) < static_cast<std::size_t>(kRate / 2) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const std::size_t at_stop = rec->frames();
    testaudio(ctx, 1, 0);
    EXPECT_EQ(ui.text("buttontest"), "Test 4.0 audio") << "the button is idle at once";
    run.join();
    const auto s = rec->finish(500ms);
    ASSERT_GT(sounding_span(s, 0).length(), 0u) << "nothing played";
    EXPECT_EQ(sounding_span(s, 0, at_stop + kRate / 4).length(), 0u)
        << "still sounding a quarter second after the stop";
    expect_silent(s, {2, 3});
    EXPECT_EQ(console.lines(), Lines{"Donezo with test audio"});
    EXPECT_EQ(ui.text("buttontest"), "Test 4.0 audio");
}

INSTANTIATE_TEST_SUITE_P(Backends, StopAudioTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                             return row.param ? "PulseAudio" : "PortAudio";
                         });

TEST_F(SpeakerTestSound, NoServerGivesTheFailureLines) {
    backend = std::make_unique<PulseBackend>(
        PulseOptions{"unix:/nonexistent/qolm-zarno/native", 2000ms, 2000ms});
    ctx.mode = BackendMode::PulseAudio;
    output = std::make_unique<PulseAudioOutput>(*backend);
    ctx.output.backend = output.get();
    testaudio(ctx, 0, 0);
    const Lines lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Something went wrong. Try a different audio device perhaps.");
    EXPECT_NE(lines[1].find("could not connect"), std::string::npos) << lines[1];
    EXPECT_EQ(ui.text("buttontest"), "Test 4.0 audio");
}

}  // namespace
}  // namespace qz
