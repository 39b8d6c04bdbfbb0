/*
 * Plays a fixed pink-noise burst on one device output at a time, and runs such plays on workers so
 * that the UI can start, stop and watch them. pink_noise builds the signal, noise() keeps one copy
 * of it, and noise_on places it in one channel of an otherwise silent buffer. play_outputs sends
 * one such buffer per output through the back end in use. SpeakerCheck keeps its state in a Shared
 * that each worker also holds, so a worker may outlive the object. start swaps in a new StopSignal
 * under `mutex` and stops the old one; workers take `play`, so runs never overlap.
 */
#include "output/speaker_check.h"

#include <cmath>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/audio_backend.h"
#include "output/current_device.h"
#include "output/output_stage.h"
#include "output/sample_buffer.h"

namespace qz {

std::vector<float> pink_noise(std::size_t frames, double rms) {
    // White noise through Paul Kellet's economy filter (within 0.5 dB of a
    // -3 dB/octave slope across the audio band), then scaled to the RMS.
    std::mt19937 gen(20261215u);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<double> v(frames);
    double b0 = 0, b1 = 0, b2 = 0;
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double w = white(gen);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v[i] = b0 + b1 + b2 + w * 0.1848;
        sum += v[i] * v[i];
    }
    std::vector<float> out(frames);
    // No frames gives an empty vector. An all-zero sum would divide by zero, so the output then
    // stays all zeros.
    if (frames == 0 || sum == 0.0) return out;
    // For -20 dBFS, rms is 0.1, so a raw RMS of 0.5 gives a scale of 0.2.
    const double scale = rms / std::sqrt(sum / static_cast<double>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        // A crest factor of 10 is 20 dB: the peaks stay below full scale.
        out[i] = static_cast<float>(std::clamp(v[i] * scale, -0.999, 0.999));
    }
    return out;
}

namespace {

const std::vector<float>& noise() {
    // A function-local static, built on its first call and shared by every later call and thread.
    static const std::vector<float> n =
        pink_noise(kCheckFrames, std::pow(10.0, kCheckRmsDbfs / 20.0));
    return n;
}

// `width` channels, the noise in `output`, silence elsewhere.
std::shared_ptr<const SampleBuffer> noise_on(int output, int width) {
    const auto w = static_cast<std::size_t>(width);
    auto b = std::make_shared<SampleBuffer>(kCheckFrames, w);
    float* out = b->data();
    // Every channel but `output` must be silent.
    std::fill(out, out + kCheckFrames * w, 0.0f);
    const std::vector<float>& n = noise();
    for (std::size_t f = 0; f < kCheckFrames; ++f)
        out[f * w + static_cast<std::size_t>(output)] = n[f];
    b->set_frames(kCheckFrames);
    return b;
}

}  // namespace

bool play_outputs(AppContext& ctx, const std::vector<int>& outputs, int width, StopSignal& stop,
                  OutputMeters* meters, std::atomic<int>* sounding) {
    AudioBackend& backend = backend_in_use(ctx.output, ctx.mode);
    const int device = current_output(ctx.output);
    // Puts `sounding` back to -1 on every exit, including a stop return or a throw.
    struct Quiet {
        std::atomic<int>* s;
        ~Quiet() {
            if (s) s->store(-1);
        }
    } quiet{sounding};
    std::vector<int> map;
    // Identity map: stream channel k goes to device output k.
    for (int k = 0; k < width; ++k) map.push_back(k);
    // Each output as the room's calibration plays it, so that levels can be
    // matched with a meter at the listening place.
    const std::optional<OutputInfo> info = device_info(backend, device);
    for (int output : outputs) {
        if (stop.stopped()) return false;
        // Outputs earlier in the list have already played when this throws.
        if (output < 0 || output >= width) {
            throw std::invalid_argument("The device has no output " + std::to_string(output + 1));
        }
        BufferRequest request;
        request.output = device;
        request.rate = kCheckRate;
        request.buffer = noise_on(output, width);
        // Without device info, the noise plays uncalibrated.
        if (info) {
            request.buffer = calibrated_track(std::move(request.buffer), ctx.output.calibration,
                                              *info, kCheckRate, map);
        }
        request.map = map;
        request.meters = meters;
        // The meters start afresh for each output.
        if (meters) meters->reset(kCheckRate);
        if (sounding) sounding->store(output);
        if (!backend.play_buffer(request, stop)) return false;
        if (sounding) sounding->store(-1);
    }
    return true;
}

struct SpeakerCheck::Shared {
    explicit Shared(AppContext& c) : ctx(c) {}
    AppContext& ctx;
    std::atomic<int> sounding{-1};
    OutputMeters meters;
    std::mutex play;   // held by the run that plays
    std::mutex mutex;  // guards run and failure
    std::shared_ptr<StopSignal> run;
    std::string failure;
};

SpeakerCheck::SpeakerCheck(AppContext& ctx) : shared_(std::make_shared<Shared>(ctx)) {}

SpeakerCheck::~SpeakerCheck() { stop(); }

void SpeakerCheck::start(std::vector<int> outputs, int width) {
    auto run = std::make_shared<StopSignal>();
    std::shared_ptr<StopSignal> previous;
    {
        std::lock_guard lock(shared_->mutex);
        // The swap and the cleared failure happen under `mutex`, so running() and take_failure()
        // see the new run at once.
        previous = std::exchange(shared_->run, run);
        shared_->failure.clear();
    }
    // Stopping the old run lets its worker finish and release `play`.
    if (previous) previous->stop();
    start_worker([shared = shared_, run, outputs = std::move(outputs), width] {
        // Waits here until the previous run's worker has returned.
        std::lock_guard play(shared->play);
        try {
            play_outputs(shared->ctx, outputs, width, *run, &shared->meters, &shared->sounding);
        } catch (const std::exception& e) {
            console_line("Something went wrong. Try a different audio device perhaps.");
            console_line(e.what());
            std::lock_guard lock(shared->mutex);
            // Only the current run records its failure, so a superseded run cannot overwrite a
            // newer run's state.
            if (shared->run == run) shared->failure = e.what();
        }
        std::lock_guard lock(shared->mutex);
        // Leaves a newer run's signal in place. Only this run's own entry is cleared, which makes
        // running() false.
        if (shared->run == run) shared->run.reset();
    });
}

void SpeakerCheck::stop() {
    std::shared_ptr<StopSignal> run;
    {
        std::lock_guard lock(shared_->mutex);
        // Emptying `run` here makes running() false at once, and the worker's later check finds no
        // match.
        run = std::move(shared_->run);
    }
    if (!run) return;
    // stop() is also called from the destructor, so errors from the stop actions are reported
    // rather than thrown.
    try {
        run->stop();
    } catch (const std::exception& e) {
        console_line("Something went wrong. Try a different audio device perhaps.");
        console_line(e.what());
    }
}

int SpeakerCheck::sounding() const { return shared_->sounding.load(); }

bool SpeakerCheck::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->run != nullptr;
}

const OutputMeters& SpeakerCheck::meters() const { return shared_->meters; }

std::string SpeakerCheck::take_failure() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->failure, std::string());
}

}  // namespace qz
