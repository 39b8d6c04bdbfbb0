#include "output/output_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

namespace qz {

template <typename T>
void FoldDown::apply(const T* in, T* out, std::size_t frames) const {
    const std::size_t ci = static_cast<std::size_t>(in_channels);
    const std::size_t co = map.size();
    for (std::size_t f = 0; f < frames; ++f) {
        const T* src = in + f * ci;
        T* dst = out + f * co;
        for (std::size_t j = 0; j < co; ++j) dst[j] = T(0);
        for (std::size_t k = 0; k < ci; ++k) {
            dst[static_cast<std::size_t>(target[k])] += static_cast<T>(gain[k] * src[k]);
        }
    }
}

template void FoldDown::apply<double>(const double*, double*, std::size_t) const;
template void FoldDown::apply<float>(const float*, float*, std::size_t) const;

namespace {

std::string decibels(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", 20.0 * std::log10(gain));
    return text;
}

std::string outputs_text(int a, int b) {
    return a == b ? "output " + std::to_string(a + 1)
                  : "outputs " + std::to_string(a + 1) + "-" + std::to_string(b + 1);
}

}  // namespace

std::optional<FoldDown> plan_fold_down(const std::vector<int>& map, int channels,
                                       int device_outputs) {
    if (channels <= 0 || device_outputs <= 0) return std::nullopt;
    std::vector<int> routed(static_cast<std::size_t>(channels));
    bool fits = true;
    for (int k = 0; k < channels; ++k) {
        const int out = map.empty() ? k
                        : static_cast<std::size_t>(k) < map.size()
                            ? map[static_cast<std::size_t>(k)]
                            : -1;
        routed[static_cast<std::size_t>(k)] = out;
        if (out < 0 || out >= device_outputs) fits = false;
    }
    if (fits) return std::nullopt;

    // Each file pair (a lone last channel is a pair of one) to an output
    // pair the device has.
    const int device_pairs = std::max(1, device_outputs / 2);
    std::vector<int> output_of(static_cast<std::size_t>(channels));
    for (int first = 0; first < channels; first += 2) {
        const int last = std::min(first + 1, channels - 1);
        const int a = routed[static_cast<std::size_t>(first)];
        const int b = routed[static_cast<std::size_t>(last)];
        if (a >= 0 && a < device_outputs && b >= 0 && b < device_outputs) {
            output_of[static_cast<std::size_t>(first)] = a;
            output_of[static_cast<std::size_t>(last)] = b;
            continue;
        }
        const int wanted = std::max(a, 0) / 2;
        int best = 0;
        for (int q = 1; q < device_pairs; ++q) {
            if (std::abs(q - wanted) < std::abs(best - wanted)) best = q;
        }
        output_of[static_cast<std::size_t>(first)] = std::min(2 * best, device_outputs - 1);
        output_of[static_cast<std::size_t>(last)] = std::min(2 * best + 1, device_outputs - 1);
    }

    FoldDown fold;
    fold.in_channels = channels;
    std::map<int, int> sharing;  // output -> file channels on it
    for (int out : output_of) ++sharing[out];
    std::map<int, int> stream_channel;
    for (const auto& [out, n] : sharing) {
        stream_channel[out] = static_cast<int>(fold.map.size());
        fold.map.push_back(out);
    }
    for (int k = 0; k < channels; ++k) {
        const int out = output_of[static_cast<std::size_t>(k)];
        const int n = sharing[out];
        fold.target.push_back(stream_channel[out]);
        // -3 dB a pair where pairs share, then lowered together until the
        // sum cannot clip: 1/sqrt(n) * 1/sqrt(n) = 1/n.
        fold.gain.push_back(n == 1 ? 1.0 : 1.0 / n);
    }

    // "Folding 6 channels down to 2 outputs: channels 1-2, 3-4 and 5-6 on
    // outputs 1-2 at -9.5 dB"
    std::string line = "Folding " + std::to_string(channels) + " channels down to " +
                       std::to_string(device_outputs) +
                       (device_outputs == 1 ? " output:" : " outputs:");
    std::map<std::pair<int, int>, std::vector<int>> groups;  // output pair -> first channels
    for (int first = 0; first < channels; first += 2) {
        const int last = std::min(first + 1, channels - 1);
        groups[{output_of[static_cast<std::size_t>(first)],
                output_of[static_cast<std::size_t>(last)]}]
            .push_back(first);
    }
    bool first_group = true;
    for (const auto& [outs, firsts] : groups) {
        std::string names;
        for (std::size_t i = 0; i < firsts.size(); ++i) {
            if (i > 0) names += i + 1 == firsts.size() ? " and " : ", ";
            const int a = firsts[i];
            const int b = std::min(a + 1, channels - 1);
            names += a == b ? std::to_string(a + 1)
                            : std::to_string(a + 1) + "-" + std::to_string(b + 1);
        }
        const double g = fold.gain[static_cast<std::size_t>(firsts.front())];
        line += std::string(first_group ? " channels " : "; channels ") + names + " on " +
                outputs_text(outs.first, outs.second) +
                (g == 1.0 ? " as they are" : " at " + decibels(g));
        first_group = false;
    }
    fold.line = line;
    return fold;
}

std::vector<ChannelRoute> staged_routes(const std::optional<std::vector<int>>& map, int channels,
                                        int device_outputs,
                                        const std::vector<SpeakerPosition>& positions,
                                        bool fold_down) {
    std::vector<ChannelRoute> rows = route_channels(map, channels, device_outputs, positions);
    if (!fold_down || !map) return rows;
    const std::optional<FoldDown> fold = plan_fold_down(*map, channels, device_outputs);
    if (!fold) return rows;
    for (ChannelRoute& r : rows) {
        const std::size_t k = static_cast<std::size_t>(r.channel);
        r.output = fold->map[static_cast<std::size_t>(fold->target[k])];
        r.heard = true;
        r.position = static_cast<std::size_t>(r.output) < positions.size()
                         ? positions[static_cast<std::size_t>(r.output)]
                         : SpeakerPosition::Unknown;
        r.folded = true;
        r.fold_gain = fold->gain[k];
    }
    return rows;
}

std::optional<int> device_output_count(AudioBackend& backend, int output) {
    const std::optional<OutputInfo> info = device_info(backend, output);
    if (!info) return std::nullopt;
    return info->channels;
}

std::optional<OutputInfo> device_info(AudioBackend& backend, int output) {
    try {
        const std::vector<OutputInfo> list = backend.outputs();
        const int index = output >= 0 ? output : backend.default_output();
        if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
        return list[static_cast<std::size_t>(index)];
    } catch (const std::exception&) {
        // Opening the stream reports what is wrong with the device.
        return std::nullopt;
    }
}

namespace {

class FoldedStream : public OutputStream {
  public:
    FoldedStream(std::unique_ptr<OutputStream> inner, FoldDown fold)
        : inner_(std::move(inner)), fold_(std::move(fold)) {}

    std::size_t prefill_blocks() const override { return inner_->prefill_blocks(); }
    bool write(Block& block) override {
        out_.resize(block.frames, fold_.out_channels());
        out_.first = block.first;
        fold_.apply(block.samples.data(), out_.samples.data(), block.frames);
        return inner_->write(out_);
    }
    void start() override { inner_->start(); }
    bool drain() override { return inner_->drain(); }
    bool write_silence(std::size_t frames) override { return inner_->write_silence(frames); }
    bool write_tail(Block& block) override {
        out_.resize(block.frames, fold_.out_channels());
        fold_.apply(block.samples.data(), out_.samples.data(), block.frames);
        return inner_->write_tail(out_);
    }
    void flush() override { inner_->flush(); }
    void stop() override { inner_->stop(); }
    bool stopped() const override { return inner_->stopped(); }
    double period_seconds() const override { return inner_->period_seconds(); }
    bool write_held() override { return inner_->write_held(); }
    OutputStream& device_stream() override { return inner_->device_stream(); }

  private:
    std::unique_ptr<OutputStream> inner_;
    FoldDown fold_;
    Block out_;
};

class FoldedTrack : public TrackSource {
  public:
    // Frames read from the inner track at a time: the audio callback asks
    // for a period, which may be longer, and gets it in pieces.
    static constexpr std::size_t kChunk = 1024;

    FoldedTrack(std::shared_ptr<const TrackSource> inner, FoldDown fold)
        : inner_(std::move(inner)),
          fold_(std::move(fold)),
          scratch_(kChunk * static_cast<std::size_t>(fold_.in_channels)) {}

    std::size_t channels() const override { return fold_.out_channels(); }
    std::size_t frames_ready() const override { return inner_->frames_ready(); }
    bool complete() const override { return inner_->complete(); }
    std::size_t frames_expected() const override { return inner_->frames_expected(); }
    void read(std::size_t first, std::size_t count, float* out) const override {
        while (count > 0) {
            const std::size_t n = std::min(count, kChunk);
            inner_->read(first, n, scratch_.data());
            fold_.apply(scratch_.data(), out, n);
            first += n;
            count -= n;
            out += n * fold_.out_channels();
        }
    }

  private:
    std::shared_ptr<const TrackSource> inner_;
    FoldDown fold_;
    // One reader at a time: the one playback the track belongs to.
    mutable std::vector<float> scratch_;
};

class CalibratedStream : public OutputStream {
  public:
    CalibratedStream(std::unique_ptr<OutputStream> inner, std::unique_ptr<CalibrationStage> stage,
                     int channels)
        : stage_(std::move(stage)), inner_(std::move(inner)), channels_(channels) {
        // Where the device stream runs the stage as it takes the frames, a
        // change is not held up by the Blocks written ahead of it.
        at_hand_over_ = inner_->run_at_hand_over(stage_);
    }

    std::size_t prefill_blocks() const override { return inner_->prefill_blocks(); }
    bool write(Block& block) override {
        // In place: the writer hands the Block over and refills it.
        lines_out_ = false;
        block_frames_ = std::max(block_frames_, block.frames);
        if (!at_hand_over_) stage_->process(block.samples.data(), block.frames);
        return inner_->write(block);
    }
    void start() override { inner_->start(); }
    // The end of what this stream plays (a track of another format, or none,
    // follows): the delayed outputs play out what their lines still hold
    // first. Tracks that follow on the same stream carry the lines on, and
    // bypassed it adds nothing.
    bool drain() override { return write_held() && inner_->drain(); }
    bool write_held() override { return play_out_lines() && inner_->write_held(); }
    OutputStream& device_stream() override { return inner_->device_stream(); }
    bool write_tail(Block& block) override {
        if (!at_hand_over_) stage_->process(block.samples.data(), block.frames);
        return inner_->write_tail(block);
    }
    // A pause: the delayed outputs go on from where they were on resume.
    bool write_silence(std::size_t frames) override { return inner_->write_silence(frames); }
    void flush() override {
        if (!at_hand_over_) stage_->forget_history();
        lines_out_ = false;
        inner_->flush();
    }
    void stop() override { inner_->stop(); }
    bool stopped() const override { return inner_->stopped(); }
    double period_seconds() const override { return inner_->period_seconds(); }

  private:
    // In Blocks no longer than the writer's own: an output that takes one
    // Block a period takes these the same way.
    bool play_out_lines() {
        // Once for each end: a stream let go after its end was written out
        // is drained again where it closes.
        if (lines_out_) return !inner_->stopped();
        lines_out_ = true;
        const std::size_t frames = stage_->tail_frames();
        const std::size_t piece = std::max<std::size_t>(block_frames_, 1);
        for (std::size_t done = 0; done < frames; done += piece) {
            tail_.resize(std::min(piece, frames - done), static_cast<std::size_t>(channels_));
            std::fill(tail_.samples.begin(), tail_.samples.end(), 0.0);
            if (!write_tail(tail_)) return false;
        }
        return !inner_->stopped();
    }

    // Shared with the device stream when that runs it.
    std::shared_ptr<CalibrationStage> stage_;
    std::unique_ptr<OutputStream> inner_;
    int channels_;
    bool at_hand_over_ = false;
    std::size_t block_frames_ = 0;  // the longest Block written
    bool lines_out_ = false;        // the lines played out since the last Block
    Block tail_;
};

class CalibratedTrack : public TrackSource, public LiveValues {
  public:
    // Marks are kept at least 10 ms apart, and as many as cover 320 ms:
    // more than a server holds ahead.
    static constexpr std::size_t kMarks = 32;

    CalibratedTrack(std::shared_ptr<const TrackSource> inner,
                    std::unique_ptr<CalibrationStage> stage, int rate)
        : inner_(std::move(inner)),
          stage_(std::move(stage)),
          marks_(static_cast<std::size_t>(std::max(rate, 1)) / 100, kMarks) {}

    std::size_t channels() const override { return inner_->channels(); }
    std::size_t frames_ready() const override { return inner_->frames_ready(); }
    bool complete() const override { return inner_->complete(); }
    std::size_t frames_expected() const override { return inner_->frames_expected(); }
    // At the real end only: while more tracks may follow on the same output,
    // the lines carry straight on into them.
    std::size_t tail_frames() const override {
        return inner_->complete() ? stage_->tail_frames() : 0;
    }
    bool values_changed() const override { return stage_->change_waiting(); }

    void mark() const override { marks_.mark(next_, *stage_); }
    std::optional<std::size_t> rewind(std::size_t from) const override {
        const std::optional<std::size_t> at = marks_.rewind(from, next_, *stage_);
        if (at) next_ = *at;
        return at;
    }
    void read(std::size_t first, std::size_t count, float* out) const override {
        // Past the last frame (the tail), silence goes into the lines.
        const std::size_t ready = inner_->frames_ready();
        const std::size_t real = first < ready ? std::min(count, ready - first) : 0;
        if (real > 0) inner_->read(first, real, out);
        std::fill(out + real * channels(), out + count * channels(), 0.0f);
        // A seek: the delayed outputs start afresh rather than play on with
        // what came before the jump.
        if (first != next_ && !stage_->bypassed()) stage_->forget_history();
        next_ = first + count;
        stage_->process(out, count);
    }

  private:
    std::shared_ptr<const TrackSource> inner_;
    // One reader at a time: the one output the track plays on.
    std::unique_ptr<CalibrationStage> stage_;
    mutable std::size_t next_ = 0;
    // A reader that never marks (an audio callback) never pays for them.
    mutable StageMarks marks_;
};

std::unique_ptr<CalibrationStage> stage_for(CalibrationStore& store, const OutputInfo& device,
                                            int rate, std::size_t channels,
                                            const std::vector<int>& map) {
    store.make_live(device.name);
    return std::make_unique<CalibrationStage>(store.control(), rate, channels, map,
                                              device.channels);
}

}  // namespace

std::unique_ptr<OutputStream> calibrated_stream(std::unique_ptr<OutputStream> inner,
                                                CalibrationStore& store, const OutputInfo& device,
                                                int rate, int channels,
                                                const std::vector<int>& map) {
    return std::make_unique<CalibratedStream>(
        std::move(inner),
        stage_for(store, device, rate, static_cast<std::size_t>(std::max(channels, 0)), map),
        std::max(channels, 0));
}

std::shared_ptr<const TrackSource> calibrated_track(std::shared_ptr<const TrackSource> inner,
                                                    CalibrationStore& store,
                                                    const OutputInfo& device, int rate,
                                                    const std::vector<int>& map) {
    const std::size_t channels = inner->channels();
    return std::make_shared<CalibratedTrack>(std::move(inner),
                                             stage_for(store, device, rate, channels, map), rate);
}

std::unique_ptr<OutputStream> folded_stream(std::unique_ptr<OutputStream> inner, FoldDown fold) {
    return std::make_unique<FoldedStream>(std::move(inner), std::move(fold));
}

std::shared_ptr<const TrackSource> folded_track(std::shared_ptr<const TrackSource> inner,
                                                FoldDown fold) {
    return std::make_shared<FoldedTrack>(std::move(inner), std::move(fold));
}

}  // namespace qz
