// Fold-down for real: 4- and 6-channel files played in PulseAudio mode on the
// private server's 2-channel sink "qolm_stereo", in both engines, land on its
// two outputs at the planned levels with nothing past full scale, and a
// 2-channel file there stays bit-exact. With "Fold down" off the Part's
// refusal stands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/output_stage.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/recording_ui_bridge.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 44100;

struct FoldCase {
    const char* name;
    bool prebuffered;
    unsigned channels;
    unsigned depth;
};

class FoldDownSound : public ::testing::TestWithParam<FoldCase> {
  protected:
    void SetUp() override {
        backend = std::make_unique<PulseBackend>();
        output = std::make_unique<PulseAudioOutput>(*backend);
        ctx.mode = BackendMode::PulseAudio;
        ctx.output.backend = output.get();
        const std::vector<OutputInfo> sinks = output->outputs();
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (sinks[i].name == "qolm_stereo") ctx.output.devicechoice = static_cast<int>(i);
        }
        ASSERT_GE(ctx.output.devicechoice.load(), 0) << "no qolm_stereo sink";
    }
    void TearDown() override {
        if (ctx.playback.currentplay.load() == 1) endqolm(ctx);
        if (player.joinable()) player.join();
        test::wait_for_engine_release(ctx);
    }
    bool has_line(const std::string& line) const {
        const auto lines = console.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Plays `f` as Play does and waits until the engine has let go.
    void play_to_end(const test::TestFile& f, bool prebuffered) {
        test::open_record(ctx, f.path, f.channels, f.depth);
        ctx.controls.buffervar = prebuffered ? 1 : 0;
        player = std::thread([this, path = f.path] { getqolminfo_play(ctx, path); });
        player.join();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline &&
               !(has_line("Stopped") || has_line("Queue empty, ending") ||
                 has_line("Breaking, no more data") || has_line("Something went wrong."))) {
            std::this_thread::sleep_for(5ms);
        }
        // A failure holds the playback until Stop (TearDown).
        if (!has_line("Something went wrong.")) test::wait_for_engine_release(ctx);
    }

    std::unique_ptr<PulseBackend> backend;
    std::unique_ptr<PulseAudioOutput> output;
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console{false};
    std::thread player;
};

TEST_P(FoldDownSound, LandsAtThePlannedLevelsWithNothingClipped) {
    const FoldCase& c = GetParam();
    const test::TestFile f = test::signal_file(std::string("fold_") + c.name + ".qolm",
                                               kRate * 4 / 10 + 33, c.channels, c.depth);
    auto rec = test::PulseRecorder::stereo();
    play_to_end(f, c.prebuffered);
    const std::vector<float> samples = rec->finish(300ms);

    // What the plan says the sink gets: the file's own samples for a file
    // that fits, the folded mix otherwise.
    test::ExpectedSound expected;
    expected.channels = 2;
    const std::optional<FoldDown> fold = plan_fold_down({}, static_cast<int>(c.channels), 2);
    EXPECT_EQ(fold.has_value(), c.channels > 2);
    for (std::size_t fr = 0; fr < f.frames(); ++fr) {
        double out[2] = {0.0, 0.0};
        for (unsigned k = 0; k < c.channels; ++k) {
            const double g = fold ? fold->gain[k] : 1.0;
            const int o =
                fold ? fold->map[static_cast<std::size_t>(fold->target[k])] : static_cast<int>(k);
            out[o] += g * static_cast<double>(f.value(fr, k));
        }
        expected.samples.push_back(out[0]);
        expected.samples.push_back(out[1]);
    }
    // Exact for a file that fits; a mix rounds once to float32.
    expected.tolerance = fold ? 1e-6 : 0.0;
    if (fold) {
        EXPECT_TRUE(has_line(fold->line)) << fold->line;
    }
    EXPECT_FALSE(has_line("Something went wrong.")) << "refused instead of folded";

    const test::SoundComparison result =
        test::compare_aligned(test::from_first_sound(samples, 2), expected);
    // Neither engine in this mode can tell an underflow; late frames pass,
    // wrong, repeated or missing ones do not.
    EXPECT_TRUE(test::played_in_order(result, true));
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.1f) << "nothing was heard";
}

INSTANTIATE_TEST_SUITE_P(Files, FoldDownSound,
                         ::testing::Values(FoldCase{"Streaming6ch16", false, 6, 16},
                                           FoldCase{"Prebuffered6ch24", true, 6, 24},
                                           FoldCase{"Streaming4ch24", false, 4, 24},
                                           FoldCase{"Prebuffered4ch16", true, 4, 16},
                                           FoldCase{"Streaming2ch24", false, 2, 24},
                                           FoldCase{"Prebuffered2ch16", true, 2, 16}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(FoldDownSound, SwitchedOffTheMapStillNamesOutputsTheSinkLacks) {
    ctx.output.fold_down = false;
    const test::TestFile f = test::signal_file("fold_off.qolm", kRate / 5, 6, 16);
    play_to_end(f, false);
    EXPECT_TRUE(has_line("Something went wrong.")) << "a 6-channel map on a 2-channel sink";
    const auto lines = console.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Folding", 0) == 0; }));
}

}  // namespace
}  // namespace qz
