#pragma once
// A test fixture for playback through a real back end into the private test
// server: PortAudio's ALSA "pulse" device, or a PulseAudio connection of the
// test's own. The Play dispatch runs on a worker of its own, as Play does,
// and whatever still plays at the end of a test is stopped and waited for.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/audio_system.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "support/playback_fixture.h"
#include "support/recording_ui_bridge.h"

namespace qz::test {

class BackendPlayback : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        audio_ = new AudioSystem();
        // PortAudio starts on a thread of its own; the tests begin once it has.
        (void)audio_->portaudio_ready();
    }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }

    // Plays through the back end of `mode` from now on.
    void use_backend(BackendMode mode) {
        ctx.mode = mode;
        if (mode == BackendMode::PortAudio) {
            ASSERT_TRUE(audio_->portaudio_ready());
            const int device = portaudio_device_named("pulse");
            ASSERT_GE(device, 0) << "ALSA's pulse device is missing (libasound2-plugins)";
            ctx.output.devicechoice = device;
            ctx.output.backend = &audio_->backend();
        } else {
            connection_ = std::make_unique<PulseBackend>();
            pulse_ = std::make_unique<PulseAudioOutput>(*connection_);
            ctx.output.backend = pulse_.get();
        }
    }

    void TearDown() override {
        if (ctx.playback.currentplay.load() == 1) endqolm(ctx);
        if (player_.joinable()) player_.join();
        wait_for_engine_release(ctx);
        // The engine's worker uses this fixture until its very end.
        EXPECT_TRUE(wait_for_workers(std::chrono::seconds(15))) << "a worker outlived its test";
    }

    // Opens `path` and starts the Play dispatch for it on a worker.
    void play(const std::string& path, unsigned channels, unsigned depth) {
        open_record(ctx, path, channels, depth);
        player_ = std::thread([this, path] { getqolminfo_play(ctx, path); });
    }
    void play(const TestFile& f) { play(f.path, f.channels, f.depth); }

    static inline AudioSystem* audio_ = nullptr;
    std::unique_ptr<PulseBackend> connection_;
    std::unique_ptr<PulseAudioOutput> pulse_;
    RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console{false};
    std::thread player_;
};

}  // namespace qz::test
