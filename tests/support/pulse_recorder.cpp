/*
 * Records a PulseAudio source through a threaded mainloop: the constructor connects a context,
 * opens a float32 record stream with the given channel map, and returns only after the first data
 * has arrived. From then on, on_read runs on the library's thread and appends each fragment to
 * samples under Impl's mutex, notifying arrived, while the accessors copy or count under that
 * mutex. The mainloop lock guards the PulseAudio objects, and the mutex guards only the samples.
 * The free functions analyse interleaved buffers such as those stop returns.
 */
#include "support/pulse_recorder.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qz::test {

struct PulseRecorder::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // True while the mainloop thread runs, so close stops it only then.
    bool started = false;
    int channels = 0;
    int rate = 0;

    // Guards samples and delivered, which on_read writes on the mainloop thread and the test reads
    // on its own.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<float> samples;
    bool delivered = false;

    ~Impl() { close(); }

    // The thread is stopped first so no callback runs during teardown. Every pointer is then
    // nulled, so a second call, as ~Impl makes after stop(), does nothing.
    void close() {
        if (loop != nullptr && started) pa_threaded_mainloop_stop(loop);
        started = false;
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (loop != nullptr) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    std::string error() const { return pa_strerror(pa_context_errno(context)); }

    static void on_signal_context(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
    }
    static void on_signal_stream(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
    }

    // Drains every readable fragment in one call. A hole comes as bytes > 0 with data null and is
    // kept as zeros, so positions still match time; bytes == 0 returns without a drop. With 8
    // channels, a 10 ms fragment of 441 frames is 14112 bytes, 3528 floats.
    static void on_read(pa_stream* s, std::size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            {
                std::lock_guard guard(self->mutex);
                const std::size_t count = bytes / sizeof(float);
                const std::size_t old = self->samples.size();
                self->samples.resize(old + count, 0.0f);  // a hole stays silent
                if (data != nullptr)
                    std::memcpy(self->samples.data() + old, data, count * sizeof(float));
                self->delivered = true;
            }
            self->arrived.notify_all();
            pa_stream_drop(s);
        }
    }

    // Waits (lock held) for a state, at most 5 s.
    template <class Done>
    bool wait(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The loop is signalled on every state change; a short unlock-sleep
            // keeps a silent server from holding this forever.
            pa_threaded_mainloop_unlock(loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(loop);
        }
        return true;
    }
};

PulseRecorder::PulseRecorder(const std::string& source, const std::string& positions, int rate,
                             const std::string& server)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    pa_channel_map map{};
    if (pa_channel_map_parse(&map, positions.c_str()) == nullptr) {
        throw std::runtime_error("recorder: bad channel map " + positions);
    }
    // channels comes from the parsed map, so the stream's spec and map always agree.
    impl.channels = map.channels;
    impl.rate = rate;
    impl.loop = pa_threaded_mainloop_new();
    impl.context = pa_context_new(pa_threaded_mainloop_get_api(impl.loop), "qolm test recorder");
    pa_context_set_state_callback(impl.context, &Impl::on_signal_context, &impl);
    // An empty server passes null, leaving the choice to the library; NOAUTOSPAWN keeps it from
    // starting a daemon of its own. Throwing here still destroys impl_, whose close frees the
    // context and loop.
    if (pa_context_connect(impl.context, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw std::runtime_error("recorder: connect: " + impl.error());
    }
    pa_threaded_mainloop_start(impl.loop);
    impl.started = true;

    pa_threaded_mainloop_lock(impl.loop);
    // fail releases the mainloop lock before throwing, so ~Impl's close runs with it free.
    auto fail = [&](const std::string& what) {
        const std::string text = what + ": " + impl.error();
        pa_threaded_mainloop_unlock(impl.loop);
        throw std::runtime_error("recorder: " + text);
    };
    // wait also returns true on a failed state, so readiness is checked again after it.
    if (!impl.wait([&] {
            const auto s = pa_context_get_state(impl.context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) ||
        pa_context_get_state(impl.context) != PA_CONTEXT_READY) {
        fail("connect");
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate), map.channels};
    impl.stream = pa_stream_new(impl.context, "qolm test recording", &spec, &map);
    if (impl.stream == nullptr) fail("stream");
    pa_stream_set_state_callback(impl.stream, &Impl::on_signal_stream, &impl);
    pa_stream_set_read_callback(impl.stream, &Impl::on_read, &impl);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // fragsize is the recorder fragment in bytes: 10 ms at 44100 Hz stereo is 441 frames of 2
    // floats, 3528 bytes. The -1 fields are left to the server.
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(kRecorderFragment.count() * PA_USEC_PER_MSEC, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // ADJUST_LATENCY asks the server to set its latency from fragsize; NO_REMIX_CHANNELS keeps
    // each channel on its mapped position.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMIX_CHANNELS);
    if (pa_stream_connect_record(impl.stream, source.c_str(), &attr, flags) < 0) fail("record");
    if (!impl.wait([&] {
            const auto s = pa_stream_get_state(impl.stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }) ||
        pa_stream_get_state(impl.stream) != PA_STREAM_READY) {
        fail("record " + source);
    }
    pa_threaded_mainloop_unlock(impl.loop);

    // Recording counts as started once the first data is in. An idle null
    // sink renders ahead in blocks of up to 2 s and only takes up the short
    // latency asked here when its timer next fires, so this can take that long.
    bool delivered = false;
    {
        // Waited on outside the mainloop lock; on_read sets delivered and notifies.
        std::unique_lock guard(impl.mutex);
        delivered =
            impl.arrived.wait_for(guard, std::chrono::seconds(5), [&] { return impl.delivered; });
    }
    if (!delivered) throw std::runtime_error("recorder: no data from " + source);
}

PulseRecorder::~PulseRecorder() = default;

std::unique_ptr<PulseRecorder> PulseRecorder::octo() {
    return std::make_unique<PulseRecorder>("qolm_octo.monitor", kOctoPositions);
}

std::unique_ptr<PulseRecorder> PulseRecorder::stereo() {
    return std::make_unique<PulseRecorder>("qolm_stereo.monitor", kStereoPositions);
}

int PulseRecorder::channels() const { return impl_->channels; }
int PulseRecorder::rate() const { return impl_->rate; }

std::size_t PulseRecorder::frames() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->samples.size() / static_cast<std::size_t>(impl_->channels);
}

std::vector<float> PulseRecorder::samples() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->samples;
}

bool PulseRecorder::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(impl_->mutex);
    const auto channels = static_cast<std::size_t>(impl_->channels);
    // The predicate is rechecked on each notify from on_read, so with no data the full timeout
    // runs out.
    return impl_->arrived.wait_for(guard, timeout,
                                   [&] { return impl_->samples.size() / channels >= count; });
}

std::vector<float> PulseRecorder::stop() {
    // Closing first means on_read can add nothing after the copy; the samples stay, so frames()
    // and samples() still answer after stop.
    impl_->close();
    std::lock_guard guard(impl_->mutex);
    return impl_->samples;
}

std::vector<float> PulseRecorder::finish(std::chrono::milliseconds tail) {
    // want counts from now: at 44100 Hz with a 500 ms tail it is frames() + 22050. The wait's
    // result is not checked; recording stops either way.
    const std::size_t want =
        frames() + static_cast<std::size_t>(static_cast<long long>(rate()) * tail.count() / 1000);
    wait_for_frames(want, tail + std::chrono::seconds(3));
    return stop();
}

bool PulseRecorder::wait_for_sound(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls every 10 ms on a fresh copy; the sounding frames need not be consecutive.
        if (sounding_frames(samples(), channels()) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Recording from_first_sound(const std::vector<float>& samples, int channels) {
    Recording out;
    out.channels = channels;
    const auto width = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) {
            // Rounds down to the frame's start: sample 13 with 8 channels gives 8, frame 1, so the
            // result stays frame-aligned.
            const std::size_t first = i - i % width;
            out.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end());
            break;
        }
    }
    // When every sample is 0, samples stays empty but channels is still set.
    return out;
}

std::size_t sounding_frames(const std::vector<float>& samples, int channels) {
    const auto width = static_cast<std::size_t>(channels);
    std::size_t count = 0;
    // f steps a whole frame at a time; a partial trailing frame is not counted.
    for (std::size_t f = 0; f + width <= samples.size(); f += width) {
        for (std::size_t c = 0; c < width; ++c) {
            if (samples[f + c] != 0.0f) {
                ++count;
                break;
            }
        }
    }
    return count;
}

}  // namespace qz::test

namespace qz::test {

std::size_t silence_start(const std::vector<float>& samples, int channels, std::size_t from,
                          std::size_t run) {
    const auto width = static_cast<std::size_t>(channels);
    const std::size_t frames = samples.size() / width;
    // start is the frame after the last loud one seen, so it is where the current quiet run began.
    std::size_t start = from, silent = 0;
    for (std::size_t f = from; f < frames; ++f) {
        bool quiet = true;
        for (std::size_t c = 0; c < width && quiet; ++c) quiet = samples[f * width + c] == 0.0f;
        if (!quiet) {
            silent = 0;
            start = f + 1;
        } else if (++silent >= run) {
            return start;
        }
    }
    // Also reached when the trailing quiet stretch is shorter than run.
    return frames;
}

}  // namespace qz::test
