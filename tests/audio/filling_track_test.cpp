// Real sound: a whole-buffer playback that starts while its track is still
// being read. Here the track is filled more slowly than it plays, so the
// output catches up with the reading again and again: it must wait there (a
// gap in the sound) and go on with the next frame, never skip or repeat one,
// and end only once the track is complete. Both back ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "output/audio_backend.h"
#include "output/current_device.h"
#include "output/packed_track.h"
#include "output/stop_signal.h"
#include "playback/prebuffer_engine.h"
#include "support/backend_playback.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 44100;
constexpr int kSinkChannels = 8;

class FillingTrack : public test::BackendPlayback,
                     public ::testing::WithParamInterface<BackendMode> {
  protected:
    void SetUp() override { use_backend(GetParam()); }
};

TEST_P(FillingTrack, WaitsForFramesStillBeingReadAndLosesNone) {
    const test::TestFile f = test::signal_file("filling_track.qolm", kRate * 2, 4, 24, 9);
    const EngineArgs args{f.path, kRate, 24, 4, 50};
    const auto track = make_track(args);
    // The reading, slowed down: a pass (4096 frames, 93 ms) every 150 ms,
    // after a first half second that is in before the playback starts.
    std::atomic<bool> started{false};
    std::size_t passes = 0;
    std::thread filler([&] {
        const std::atomic<double> volume{1.0};
        fill_track(*track, args, volume, [&] {
            if (++passes >= 5) {
                started.wait(false);
                std::this_thread::sleep_for(150ms);
            }
            return true;
        });
    });
    auto rec = test::PulseRecorder::octo();
    while (track->frames_ready() < 5 * kBufferPassFrames) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(track->complete());

    BufferRequest request;
    request.output = current_output(ctx.output);
    request.rate = kRate;
    request.buffer = track;
    StopSignal stop;
    started = true;
    started.notify_all();
    const bool played = ctx.output.backend->play_buffer(request, stop);
    const bool whole_when_ended = track->complete();
    filler.join();
    EXPECT_TRUE(played);
    EXPECT_TRUE(whole_when_ended) << "the playback ended before the track was in";

    const test::Recording r = test::from_first_sound(rec->finish(300ms), kSinkChannels);
    const test::SoundComparison heard =
        test::compare_aligned(r, test::expected_sound(f, kSinkChannels));
    // Gaps are where the output waited for the reading (and any the machine
    // adds); nothing may be wrong, repeated or missing.
    EXPECT_TRUE(test::played_in_order(heard, true));
    EXPECT_FALSE(heard.gaps.empty()) << "the output never had to wait: " << heard.describe();
}

INSTANTIATE_TEST_SUITE_P(Backends, FillingTrack,
                         ::testing::Values(BackendMode::PortAudio, BackendMode::PulseAudio),
                         [](const auto& row) {
                             return row.param == BackendMode::PortAudio ? "portaudio"
                                                                        : "pulseaudio";
                         });

}  // namespace
}  // namespace qz
