#include "output/pulse_output.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "output/output_settings.h"

namespace qz {

std::size_t pulse_lead_in_frames(int rate) {
    return static_cast<std::size_t>(rate) * static_cast<std::size_t>(kPulseLeadIn.count()) / 1000;
}

PulseBackend& pulse_backend_in_use(const OutputSettings& output) {
    if (output.pulse == nullptr) {
        throw PulseError("PulseAudio: the PulseAudio back end is not loaded");
    }
    return *output.pulse;
}

PulseSink current_pulse_sink(PulseBackend& backend, const OutputSettings& output) {
    const int chosen = output.devicechoice.load();
    if (chosen != OutputSettings::kNoDevice) return backend.sink_at(chosen);
    return backend.default_sink();
}

int pulse_rate(unsigned long long rate) {
    if (rate == 0 || rate > static_cast<unsigned long long>(INT_MAX)) {
        throw std::runtime_error("Cannot play at a sample rate of " + std::to_string(rate) + " Hz");
    }
    return static_cast<int>(rate);
}

namespace {

// Frames handed over per write: small enough that a stop is seen between
// writes, large enough to keep the calls few.
constexpr std::size_t kChunkFrames = 4096;

template <class Sample>
bool play_whole(PulseBackend& backend, const PulseSink& sink, int rate,
                std::span<const Sample> samples, const std::vector<int>& map,
                std::shared_ptr<PulseStopper> stopper) {
    const std::size_t channels = map.size();
    if (channels == 0 || samples.size() % channels != 0) {
        throw PulseError("PulseAudio: the buffer does not fit a " + std::to_string(channels) +
                         "-channel map");
    }
    // A quarter second of server buffer, as for any whole-buffer play: smooth
    // under load, and a stop flushes it anyway.
    const int block_frames = std::max(1024, rate / 4);
    PulseStream stream(backend, sink, rate, block_frames, map, std::move(stopper));

    std::vector<double> chunk(kChunkFrames * channels, 0.0);
    for (std::size_t left = pulse_lead_in_frames(rate); left > 0;) {
        const std::size_t n = std::min(left, kChunkFrames);
        if (!stream.write(std::span<const double>(chunk.data(), n * channels))) return false;
        left -= n;
    }
    const std::size_t frames = samples.size() / channels;
    for (std::size_t first = 0; first < frames; first += kChunkFrames) {
        const std::size_t n = std::min(kChunkFrames, frames - first);
        const Sample* src = samples.data() + first * channels;
        bool taken;
        if constexpr (std::is_same_v<Sample, double>) {
            taken = stream.write(std::span<const double>(src, n * channels));
        } else {
            std::copy(src, src + n * channels, chunk.begin());
            taken = stream.write(std::span<const double>(chunk.data(), n * channels));
        }
        if (!taken) return false;
    }
    return stream.drain();
}

}  // namespace

bool play_whole_on_sink(PulseBackend& backend, const PulseSink& sink, int rate,
                        std::span<const float> samples, const std::vector<int>& map,
                        std::shared_ptr<PulseStopper> stopper) {
    return play_whole(backend, sink, rate, samples, map, std::move(stopper));
}

bool play_whole_on_sink(PulseBackend& backend, const PulseSink& sink, int rate,
                        std::span<const double> samples, const std::vector<int>& map,
                        std::shared_ptr<PulseStopper> stopper) {
    return play_whole(backend, sink, rate, samples, map, std::move(stopper));
}

}  // namespace qz
