#include "output/speaker_check.h"

#include <cmath>
#include <exception>
#include <random>
#include <utility>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/audio_backend.h"
#include "output/current_device.h"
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
    if (frames == 0 || sum == 0.0) return out;
    const double scale = rms / std::sqrt(sum / static_cast<double>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        // A crest factor of 10 is 20 dB: the peaks stay below full scale.
        out[i] = static_cast<float>(std::clamp(v[i] * scale, -0.999, 0.999));
    }
    return out;
}

namespace {

std::shared_ptr<const SampleBuffer> noise_buffer() {
    static const std::shared_ptr<const SampleBuffer> buffer = [] {
        const std::vector<float> noise =
            pink_noise(kCheckFrames, std::pow(10.0, kCheckRmsDbfs / 20.0));
        auto b = std::make_shared<SampleBuffer>(kCheckFrames, 1);
        std::copy(noise.begin(), noise.end(), b->data());
        b->set_frames(kCheckFrames);
        return b;
    }();
    return buffer;
}

}  // namespace

bool play_outputs(AppContext& ctx, const std::vector<int>& outputs, StopSignal& stop,
                  OutputMeters* meters, std::atomic<int>* sounding) {
    AudioBackend& backend = backend_in_use(ctx.output, ctx.mode);
    const int device = current_output(ctx.output);
    struct Quiet {
        std::atomic<int>* s;
        ~Quiet() {
            if (s) s->store(-1);
        }
    } quiet{sounding};
    for (int output : outputs) {
        if (stop.stopped()) return false;
        BufferRequest request;
        request.output = device;
        request.rate = kCheckRate;
        request.buffer = noise_buffer();
        // One channel routed to that output alone: every other output of
        // the device stays silent.
        request.map = {output};
        request.meters = meters;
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

void SpeakerCheck::start(std::vector<int> outputs) {
    auto run = std::make_shared<StopSignal>();
    std::shared_ptr<StopSignal> previous;
    {
        std::lock_guard lock(shared_->mutex);
        previous = std::exchange(shared_->run, run);
        shared_->failure.clear();
    }
    if (previous) previous->stop();
    start_worker([shared = shared_, run, outputs = std::move(outputs)] {
        std::lock_guard play(shared->play);
        try {
            play_outputs(shared->ctx, outputs, *run, &shared->meters, &shared->sounding);
        } catch (const std::exception& e) {
            console_line("Something went wrong. Try a different audio device perhaps.");
            console_line(e.what());
            std::lock_guard lock(shared->mutex);
            if (shared->run == run) shared->failure = e.what();
        }
        std::lock_guard lock(shared->mutex);
        if (shared->run == run) shared->run.reset();
    });
}

void SpeakerCheck::stop() {
    std::shared_ptr<StopSignal> run;
    {
        std::lock_guard lock(shared_->mutex);
        run = std::move(shared_->run);
    }
    if (!run) return;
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
