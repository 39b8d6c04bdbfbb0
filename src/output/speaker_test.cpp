#include "output/speaker_test.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

#include "base/console.h"
#include "base/context.h"
#include "output/audio_backend.h"
#include "output/current_device.h"
#include "output/output_stage.h"
#include "output/routing.h"
#include "output/sample_buffer.h"

namespace qz {

// One start of a test, as "Stop audio test" finds it in the test's slot.
struct SpeakerTestRun {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    // Silences this run's tones, in whichever back end plays them.
    StopSignal stop;
};

double test_time(std::size_t i) {
    return 8.0 * static_cast<double>(i) / static_cast<double>(kTestPoints - 1);
}

double high_tone(std::size_t i) {
    return 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * test_time(i));
}

double low_tone(std::size_t i) {
    return 0.5 * std::sin(2.0 * std::numbers::pi * 120.0 * test_time(i));
}

Block channel_test_buffer() {
    Block b(kTestPoints, kTestChannels);
    const std::size_t half = kTestPoints / 2;
    for (std::size_t f = 0; f < kTestPoints; ++f) {
        double* row = b.row(f);
        if (f < half) {
            const double h = high_tone(f);
            row[0] = h;
            row[1] = h;
            row[2] = 0.0;
            row[3] = 0.0;
        } else {
            // The low tone starts its series afresh at the 4-second mark.
            const double l = low_tone(f - half);
            row[0] = 0.0;
            row[1] = 0.0;
            row[2] = l;
            row[3] = l;
        }
    }
    return b;
}

Block level_test_buffer() {
    Block b(kLevelFrames, kTestChannels);  // zero-filled: the gaps and other channels
    for (std::size_t channel = 0; channel < kTestChannels; ++channel) {
        const std::size_t start = channel * (kLevelSegment + kLevelGap);
        for (std::size_t i = 0; i < kLevelSegment; ++i) b.row(start + i)[channel] = high_tone(i);
    }
    return b;
}

namespace {

// Short names of the back-end check box's choice and of the back end.
constexpr const char* kPulseModeName = "Enable PulseAudio";
constexpr const char* kPulseBackendName = "PulseAudio";

std::string entry(const std::vector<int>& map1, std::size_t k) {
    return k < map1.size() ? std::to_string(map1[k]) : "?";
}

}  // namespace

std::string channel_test_message(BackendMode mode, const std::vector<int>& map1) {
    return "You should first hear high tone out of " + entry(map1, 0) + "-" + entry(map1, 1) +
           " ONLY (stereo pair #1) for about 4 seconds, and then a low tone out of " +
           entry(map1, 2) + "-" + entry(map1, 3) +
           " ONLY (stereo pair #2) for about 4 seconds.\n\nIf you don't hear it properly, "
           "activate custom channel\nmapping and modify the 4.0 settings; or " +
           (mode == BackendMode::PortAudio ? "check " : "uncheck ") + kPulseModeName +
           ". Make sure to hit 'Save settings' after making a change.\n\nPress OK to continue";
}

std::string level_test_message(const std::vector<int>& map1) {
    return "You should first hear high tone out of channel " + entry(map1, 0) +
           " only, followed by the tone out of channel " + entry(map1, 1) +
           " only; followed by channel " + entry(map1, 2) + " only, followed by channel " +
           entry(map1, 3) +
           " only. Make sure all the levels on your speaker pairs sound equal.\n\n If you are "
           "missing any channels, go to the Settings tab and adjust the custom channel mapping, "
           "or uncheck using " +
           kPulseBackendName + ". Make sure to click Save settings.\n\nClick OK to continue.";
}

const char* test_start_text(int test) { return test == 0 ? "Test 4.0 audio" : "Test 4.0 Levels"; }

namespace {

void report_failure(const std::exception& e) {
    console_line("Something went wrong. Try a different audio device perhaps.");
    console_line(e.what());
}

// Waits the second between the box and the tones; false when the test was
// stopped meanwhile.
bool wait_before_tones(SpeakerTestRun& run) {
    std::unique_lock lock(run.mutex);
    return !run.cv.wait_for(lock, std::chrono::seconds(1), [&] { return run.cancelled; });
}

// The tones on the current output of the back end in use. PortAudio mode
// routes them through the saved 4.0 map only when custom mapping is on;
// PulseAudio mode always does, whatever the switch says.
void play_tones(AppContext& ctx, const Block& buffer, SpeakerTestRun& run) {
    AudioBackend& backend = backend_in_use(ctx.output, ctx.mode);
    BufferRequest request;
    auto samples = std::make_shared<SampleBuffer>(buffer.frames, buffer.channels);
    float* out = samples->data();
    for (std::size_t i = 0; i < buffer.samples.size(); ++i) {
        out[i] = static_cast<float>(buffer.samples[i]);
    }
    samples->set_frames(buffer.frames);
    request.buffer = std::move(samples);
    request.output = current_output(ctx.output);
    request.rate = kTestRate;
    // Routed as a pre-buffered 4-channel track would be.
    const auto map = routing_map_in_force(ctx.output, ctx.mode, EngineKind::Prebuffered,
                                          static_cast<int>(kTestChannels));
    if (!map) throw std::runtime_error("There is no 4.0 channel map");
    request.map = *map;
    // Levels are matched by ear through the room's calibration, as music
    // plays.
    if (const std::optional<OutputInfo> device = device_info(backend, request.output)) {
        request.buffer = calibrated_track(std::move(request.buffer), ctx.output.calibration,
                                          *device, request.rate, request.map);
    }
    backend.play_buffer(request, run.stop);
}

// The button back at its start text, unless a newer start of the same test
// has taken the slot (or a stop has cleared it and set the button itself).
void finish_run(AppContext& ctx, int test, const std::shared_ptr<SpeakerTestRun>& run) {
    SpeakerTestSlots& slots = ctx.output.speaker_tests;
    std::lock_guard lock(slots.mutex);
    if (slots.running[test] != run) return;
    slots.running[test] = nullptr;
    ctx.ui->set_test_button(test, test_start_text(test), false);
}

void start_test(AppContext& ctx, int test) {
    auto run = std::make_shared<SpeakerTestRun>();
    {
        SpeakerTestSlots& slots = ctx.output.speaker_tests;
        std::lock_guard lock(slots.mutex);
        slots.running[test] = run;
        ctx.ui->set_test_button(test, kStopTestText, true);
    }
    try {
        const std::vector<int> map1 = channelsetsd_in_force(ctx.output);
        ctx.ui->show_message(
            "Info", test == 0 ? channel_test_message(ctx.mode, map1) : level_test_message(map1));
        if (wait_before_tones(*run)) {
            const Block buffer = test == 0 ? channel_test_buffer() : level_test_buffer();
            play_tones(ctx, buffer, *run);
        }
    } catch (const std::exception& e) {
        report_failure(e);
        finish_run(ctx, test, run);
        return;
    }
    finish_run(ctx, test, run);
    if (test == 0) console_line("Donezo with test audio");
}

void stop_test(AppContext& ctx, int test) {
    std::shared_ptr<SpeakerTestRun> run;
    {
        SpeakerTestSlots& slots = ctx.output.speaker_tests;
        std::lock_guard lock(slots.mutex);
        run.swap(slots.running[test]);
        ctx.ui->set_test_button(test, test_start_text(test), false);
    }
    if (!run) return;
    try {
        {
            std::lock_guard lock(run->mutex);
            run->cancelled = true;
            run->cv.notify_all();
        }
        run->stop.stop();
    } catch (const std::exception& e) {
        report_failure(e);
    }
}

}  // namespace

void testaudio(AppContext& ctx, int num, int num2) {
    if (num2 != 0 && num2 != 1) return;
    if (num == 0) {
        start_test(ctx, num2);
    } else {
        stop_test(ctx, num2);
    }
}

}  // namespace qz
