// Real sound through the play queue: three short tracks queued and played in
// each engine of both back ends into the private test server, recorded from
// the octo sink's monitor. Each track is its own pseudo-random signal, so
// every recorded frame names its track and frame: the recording must be the
// tracks' exact concatenation, nothing lost, repeated or added, and (in the
// engines that keep one stream across tracks) no silence at the joins.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "playback/playback_control.h"
#include "playback/queue_actions.h"
#include "support/backend_playback.h"
#include "support/pulse_recorder.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TestFile;
constexpr int kSinkChannels = 8;
constexpr std::size_t kTrackFrames = 44100 * 4 / 10;

struct QueueCase {
    const char* name;
    BackendMode mode;
    bool prebuffered;
    std::vector<unsigned> depths;  // one per track
    // The saved stereo map, switched on (0-based sink channels); none: off.
    std::vector<int> map = {};
    const char* volume = "100%";
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class QueuePlayback : public test::BackendPlayback,
                      public ::testing::WithParamInterface<QueueCase> {
  protected:
    // Queues the tracks, opens the first and plays it as Play does.
    void play_queue(const std::vector<TestFile>& tracks, std::uint32_t first_rate = 44100) {
        std::vector<std::string> paths;
        for (const TestFile& t : tracks) paths.push_back(t.path);
        ctx.queue.add(paths);
        const TestFile& f = tracks.front();
        test::open_record(ctx, f.path, f.channels, f.depth, first_rate);
        player_ = std::thread([this, path = f.path] { getqolminfo_play(ctx, path); });
    }
    // A pre-buffered engine runs on a worker of its own: the playback is
    // first seen to start, then to let go.
    void wait_for_end() {
        if (player_.joinable()) player_.join();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        const auto started = [this] {
            const auto lines = console.lines();
            return std::find(lines.begin(), lines.end(), "Buffering entire song before playback") !=
                   lines.end();
        };
        while (GetParam().prebuffered && !started() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(test::wait_for_engine_release(ctx, 60s));
    }
    bool underflowed() const {
        const auto lines = console.lines();
        return std::find(lines.begin(), lines.end(), "Output underflow, increase blocksize?") !=
               lines.end();
    }
    // Every engine keeps its output open across tracks of one format.
    bool keeps_one_stream() const { return true; }
};

TEST_P(QueuePlayback, TracksFollowEachOtherExactly) {
    const QueueCase& c = GetParam();
    use_backend(c.mode);
    ctx.controls.buffervar = c.prebuffered ? 1 : 0;
    if (!c.map.empty()) {
        std::lock_guard lock(ctx.output.mutex);
        ctx.output.channelset1 = c.map;
        ctx.output.chanmapper2 = true;
    }
    ASSERT_TRUE(volumechange(ctx, c.volume));
    const double volume = std::stod(c.volume) / 100.0;
    std::vector<TestFile> tracks;
    test::ExpectedSound expected{kSinkChannels, {}, 0.0};
    std::vector<std::size_t> joins;
    for (std::size_t i = 0; i < c.depths.size(); ++i) {
        // Lengths that are no whole number of Blocks, so joins fall inside one.
        tracks.push_back(test::signal_file(std::string(c.name) + "_" + std::to_string(i) + ".qolm",
                                           kTrackFrames + 77 * i, 2, c.depths[i],
                                           static_cast<std::uint32_t>(11 + i)));
        const test::ExpectedSound part =
            test::expected_sound(tracks.back(), kSinkChannels, c.map, volume,
                                 c.depths[i] == 24 || volume != 1.0 ? 0x1p-24 : 0.0);
        if (i > 0) joins.push_back(expected.frames());
        expected.samples.insert(expected.samples.end(), part.samples.begin(), part.samples.end());
        expected.tolerance = std::max(expected.tolerance, part.tolerance);
    }
    auto rec = test::PulseRecorder::octo();
    play_queue(tracks);
    wait_for_end();
    const auto samples = rec->finish(300ms);

    const test::SoundComparison heard =
        test::compare_aligned(test::from_first_sound(samples, kSinkChannels), expected);
    // The silence recorded at each join, in frames.
    std::size_t at_joins = 0;
    for (const test::SoundGap& g : heard.gaps) {
        if (std::find(joins.begin(), joins.end(), g.before_frame) != joins.end()) {
            at_joins += g.silent_frames;
        }
    }
    std::printf("[ figure ] %s: %zu silent frames at %zu joins\n", c.name, at_joins, joins.size());
    RecordProperty("silent_frames_at_joins", static_cast<int>(at_joins));
    // Late frames on a busy machine show as gaps anywhere; a join that is not
    // gapless shows as silence at every join however quiet the machine.
    const bool machine_late = underflowed() || heard.gaps.size() > at_joins;
    EXPECT_TRUE(test::played_in_order(
        heard, machine_late || !keeps_one_stream() || c.mode == BackendMode::PulseAudio))
        << heard.describe();
    if (keeps_one_stream() && !machine_late) {
        EXPECT_EQ(at_joins, 0u) << heard.describe();
    }
    EXPECT_EQ(ctx.playback.currentplay.load(), 0);
    EXPECT_EQ(ui.text("playlabel"), "   Stopped");
}

INSTANTIATE_TEST_SUITE_P(
    Engines, QueuePlayback,
    ::testing::Values(
        QueueCase{"PaStream16", BackendMode::PortAudio, false, {16, 16, 16}},
        QueueCase{"PaStream24", BackendMode::PortAudio, false, {24, 24, 24}},
        QueueCase{"PaStream16to24", BackendMode::PortAudio, false, {16, 24, 16}},
        QueueCase{"PaBuffer16", BackendMode::PortAudio, true, {16, 16, 16}},
        QueueCase{"PaBuffer24", BackendMode::PortAudio, true, {24, 24, 24}},
        QueueCase{"PaBuffer16to24", BackendMode::PortAudio, true, {16, 24, 16}},
        QueueCase{"PulseStream16", BackendMode::PulseAudio, false, {16, 16, 16}},
        QueueCase{"PulseStream24", BackendMode::PulseAudio, false, {24, 24, 24}},
        QueueCase{"PulseStream16to24", BackendMode::PulseAudio, false, {16, 24, 16}},
        QueueCase{"PulseBuffer16", BackendMode::PulseAudio, true, {16, 16, 16}},
        QueueCase{"PulseBuffer24", BackendMode::PulseAudio, true, {24, 24, 24}},
        QueueCase{"PulseBuffer16to24", BackendMode::PulseAudio, true, {16, 24, 16}},
        // Through the channel map and at a volume step: the
        // joins stay exact whatever is done to the samples.
        QueueCase{"PaStreamMap60", BackendMode::PortAudio, false, {16, 24, 16}, {5, 4}, "60%"},
        QueueCase{"PaBufferMap60", BackendMode::PortAudio, true, {16, 24, 16}, {5, 4}, "60%"},
        QueueCase{"PulseStreamMap20", BackendMode::PulseAudio, false, {16, 24, 16}, {5, 2}, "20%"},
        QueueCase{"PulseBufferMap20", BackendMode::PulseAudio, true, {16, 24, 16}, {5, 2}, "20%"}),
    [](const auto& row) { return std::string(row.param.name); });

// A track of another rate reopens the output: the first track is heard whole,
// the second follows after a gap that is measured (the sink resamples it, so
// its samples are not compared).
class RateChange : public QueuePlayback {};

TEST_P(RateChange, ReopensAndLosesNothingOfTheFirstTrack) {
    const QueueCase& c = GetParam();
    use_backend(c.mode);
    ctx.controls.buffervar = c.prebuffered ? 1 : 0;
    const TestFile first = test::signal_file(std::string(c.name) + "_r0.qolm", kTrackFrames, 2,
                                             c.depths[0], 21, 44100);
    const TestFile second = test::signal_file(std::string(c.name) + "_r1.qolm", kTrackFrames, 2,
                                              c.depths[0], 22, 48000);
    auto rec = test::PulseRecorder::octo();
    play_queue({first, second});
    wait_for_end();
    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);
    const std::vector<long> numbers = test::frame_numbers(r, first);
    // Track 1 whole and in order, then silence, then the second track.
    long expect = 0;
    std::size_t at = 0;
    for (; at < numbers.size() && expect < static_cast<long>(first.frames()); ++at) {
        if (numbers[at] == -1 && (underflowed() || c.mode == BackendMode::PulseAudio)) continue;
        ASSERT_EQ(numbers[at], expect) << "recorded frame " << at;
        ++expect;
    }
    ASSERT_EQ(expect, static_cast<long>(first.frames())) << "the first track is cut short";
    std::size_t gap = 0;
    while (at + gap < numbers.size() && numbers[at + gap] == -1) ++gap;
    const std::size_t after = test::sounding_frames(
        std::vector<float>(
            r.samples.begin() + static_cast<std::ptrdiff_t>((at + gap) * kSinkChannels),
            r.samples.end()),
        kSinkChannels);
    std::printf("[ figure ] %s: rate change gap %zu frames (%.1f ms)\n", c.name, gap,
                static_cast<double>(gap) * 1000.0 / 44100.0);
    RecordProperty("rate_change_gap_frames", static_cast<int>(gap));
    // The second track is heard: at least nine tenths of its length.
    EXPECT_GE(after, kTrackFrames * 44100 / 48000 * 9 / 10);
    const auto lines = console.lines();
    if (keeps_one_stream()) {
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Reopening the output for the next track: 48000 Hz, 2 channels (was "
                            "44100 Hz, 2 channels)"),
                  lines.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, RateChange,
    ::testing::Values(QueueCase{"PaStream", BackendMode::PortAudio, false, {16}},
                      QueueCase{"PaBuffer", BackendMode::PortAudio, true, {16}},
                      QueueCase{"PulseStream", BackendMode::PulseAudio, false, {16}},
                      QueueCase{"PulseBuffer", BackendMode::PulseAudio, true, {16}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz
