#include "output/portaudio_backend.h"

#include <portaudio.h>
#ifdef __linux__
#include <alsa/asoundlib.h>
#include <pa_linux_alsa.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/console.h"

namespace qz {
namespace {

constexpr int kAlsaDefaultPeriods = 4;  // PortAudio's own choice

void check(PaError err, const std::string& what) {
    if (err < 0) throw PortAudioError(what, err);
}

struct CallbackBinding {
    PaCallbackStream::Callback callback;
    PaCallbackStream::Finished finished;
    void* user;
    // The stream's clock (the one its timestamps use) less the steady
    // clock, in seconds; set before each start, read by the callback.
    double clock_offset = 0.0;
    bool clock_known = false;
};

double steady_seconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

namespace {

// The library's start, shared by every user in the process.
struct StartState {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    PaError result = paNoError;
};

StartState& start_state() {
    // Never destroyed: a start that hangs may outlive static objects.
    static StartState* const s = new StartState();
    return *s;
}

// How long a use waits for a start that has not finished.
constexpr auto kStartWait = std::chrono::seconds(5);

}  // namespace

namespace {

void leave_out_plugins_that_cannot_open() {
#ifdef __linux__
    // PortAudio's scan opens every PCM that ALSA's configuration defines.
    // Opening "a52" (AC-3 over a card's S/PDIF output) loads libavcodec and
    // about a hundred libraries with it, a third of the scan's CPU, and it can
    // only ever open on a sound card. With no card at all (sound through a
    // server only) it is never among the devices PortAudio reports, so it is
    // taken out of the configuration that the scan reads; with a card the
    // scan stays as it is.
    int card = -1;
    if (snd_card_next(&card) < 0 || card >= 0) return;
    if (snd_config_update() < 0 || snd_config == nullptr) return;
    snd_config_t* a52 = nullptr;
    if (snd_config_search(snd_config, "pcm.a52", &a52) == 0) snd_config_delete(a52);
#endif
}

}  // namespace

void portaudio_start(bool every_plugin) {
    StartState& s = start_state();
    {
        std::lock_guard lock(s.mutex);
        if (s.started) return;
        s.started = true;
        s.done = false;
    }
    std::thread([&s, every_plugin] {
        if (!every_plugin) leave_out_plugins_that_cannot_open();
        const PaError err = Pa_Initialize();
        if (err != paNoError) {
            console_line(std::string("PortAudio could not be initialised: ") +
                         Pa_GetErrorText(err));
        }
        std::lock_guard lock(s.mutex);
        s.result = err;
        s.done = true;
        s.changed.notify_all();
    }).detach();
}

bool portaudio_ready(std::chrono::milliseconds limit) {
    StartState& s = start_state();
    std::unique_lock lock(s.mutex);
    if (!s.started) return false;
    return s.changed.wait_for(lock, limit, [&s] { return s.done; }) && s.result == paNoError;
}

void portaudio_wait() {
    StartState& s = start_state();
    std::unique_lock lock(s.mutex);
    if (!s.started) throw PortAudioError("PortAudio was not started", paNotInitialized);
    if (!s.changed.wait_for(lock, kStartWait, [&s] { return s.done; })) {
        throw std::runtime_error(
            "PortAudio has not finished starting: its sound server (or an audio device) does "
            "not answer");
    }
    if (s.result != paNoError) throw PortAudioError("PortAudio could not be initialised", s.result);
}

void portaudio_finish() {
    StartState& s = start_state();
    std::lock_guard lock(s.mutex);
    if (!s.started || !s.done) return;
    if (s.result == paNoError) Pa_Terminate();
    s.started = false;
    s.done = false;
}

PortAudioError::PortAudioError(const std::string& what, int code)
    : std::runtime_error(what + ": " + Pa_GetErrorText(static_cast<PaError>(code))), code_(code) {}

std::vector<PaDeviceSummary> portaudio_devices() {
    portaudio_wait();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    check(count, "Cannot list the audio devices");
    std::vector<PaDeviceSummary> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (PaDeviceIndex i = 0; i < count; ++i) devices.push_back(portaudio_device(i));
    return devices;
}

PaDeviceSummary portaudio_device(int index) {
    portaudio_wait();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    check(count, "Cannot list the audio devices");
    if (index < 0 || index >= count) {
        throw PortAudioError("No audio device with index " + std::to_string(index),
                             paInvalidDevice);
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) {
        throw PortAudioError("No audio device with index " + std::to_string(index),
                             paInvalidDevice);
    }
    return {index, info->name ? info->name : "", info->maxOutputChannels, info->defaultSampleRate};
}

int portaudio_default_output_device() {
    portaudio_wait();
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw PortAudioError("No default output device", paNoDevice);
    check(device, "Cannot find the default output device");
    return device;
}

// The binding lives in a heap block owned by the stream object, so the C
// callbacks reach the user's functions without any allocation at play time.
namespace {
int pa_callback(const void*, void* output, unsigned long frames,
                const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
    auto* b = static_cast<CallbackBinding*>(user);
    const auto entered = std::chrono::steady_clock::now();
    // Host APIs that keep no time report zeros; a delay of more than a few
    // seconds is no delay a device has.
    double delay = -1.0;
    if (time && time->outputBufferDacTime > 0.0 && time->currentTime > 0.0) {
        const double d = time->outputBufferDacTime - time->currentTime;
        if (d >= 0.0 && d < 5.0) {
            // The device's word dates from `currentTime`, once per device
            // period; the periods of a burst are called later, one after the
            // other (a busy machine: tens of ms). Counted from now, the
            // delay is shorter by that age.
            const double age = b->clock_known
                                   ? steady_seconds(entered) + b->clock_offset - time->currentTime
                                   : 0.0;
            delay = std::abs(age) < 1.0 ? std::max(0.0, d - age) : d;
        }
    }
    const auto r = b->callback(static_cast<float*>(output), frames,
                               (flags & paOutputUnderflow) != 0, delay, b->user);
    switch (r) {
        case PaCallbackStream::Result::Continue:
            return paContinue;
        case PaCallbackStream::Result::Complete:
            return paComplete;
        default:
            return paAbort;
    }
}

void pa_finished(void* user) {
    auto* b = static_cast<CallbackBinding*>(user);
    if (b->finished) b->finished(b->user);
}

struct StreamHolder {
    PaStream* stream = nullptr;
    std::unique_ptr<CallbackBinding> binding;
};
}  // namespace

PaCallbackStream::PaCallbackStream(const Params& params, Callback callback, Finished finished,
                                   void* user) {
    portaudio_wait();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);
    if (!info) {
        throw PortAudioError("No audio device with index " + std::to_string(params.device),
                             paInvalidDevice);
    }
    PaStreamParameters out{};
    out.device = params.device;
    out.channelCount = params.channels;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = std::max(info->defaultHighOutputLatency, params.latency);
    out.hostApiSpecificStreamInfo = nullptr;

    auto holder = std::make_unique<StreamHolder>();
    holder->binding = std::make_unique<CallbackBinding>(CallbackBinding{callback, finished, user});
    PaError opened;
    {
        // PortAudio keeps one count of ALSA periods for every stream it opens,
        // so setting it and opening go together when two threads open at once.
        static std::mutex opening;
        const std::lock_guard lock(opening);
#ifdef __linux__
        PaAlsa_SetNumPeriods(params.periods > 0 ? params.periods : kAlsaDefaultPeriods);
#endif
        opened =
            Pa_OpenStream(&holder->stream, nullptr, &out, params.sample_rate,
                          params.frames_per_buffer, paNoFlag, pa_callback, holder->binding.get());
    }
    check(opened, "Cannot open the output stream");
    const PaError err = Pa_SetStreamFinishedCallback(holder->stream, pa_finished);
    if (err < 0) {
        Pa_CloseStream(holder->stream);
        check(err, "Cannot watch the output stream");
    }
    stream_ = holder.release();
}

PaCallbackStream::~PaCallbackStream() {
    auto* holder = static_cast<StreamHolder*>(stream_);
    if (!holder) return;
    if (Pa_IsStreamStopped(holder->stream) == 0) Pa_AbortStream(holder->stream);
    Pa_CloseStream(holder->stream);
    delete holder;
}

void PaCallbackStream::start() {
    auto* holder = static_cast<StreamHolder*>(stream_);
    // Where the stream's clock stands against the steady clock: the closest
    // of a few readings (the callback thread is not running yet).
    CallbackBinding& b = *holder->binding;
    b.clock_known = false;
    double closest = 1.0;
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        const PaTime at = Pa_GetStreamTime(holder->stream);
        const auto after = std::chrono::steady_clock::now();
        const double spread = steady_seconds(after) - steady_seconds(before);
        if (at <= 0.0 || spread >= closest) continue;
        closest = spread;
        b.clock_offset = at - (steady_seconds(before) + spread / 2.0);
        b.clock_known = true;
    }
    check(Pa_StartStream(holder->stream), "Cannot start the output stream");
}

void PaCallbackStream::stop() {
    PaStream* s = static_cast<StreamHolder*>(stream_)->stream;
    if (Pa_IsStreamStopped(s) == 1) return;
    check(Pa_StopStream(s), "Cannot stop the output stream");
}

void PaCallbackStream::abort() {
    PaStream* s = static_cast<StreamHolder*>(stream_)->stream;
    if (Pa_IsStreamStopped(s) == 1) return;
    check(Pa_AbortStream(s), "Cannot stop the output stream");
}

bool PaCallbackStream::active() const {
    const PaError r = Pa_IsStreamActive(static_cast<StreamHolder*>(stream_)->stream);
    check(r, "Cannot query the output stream");
    return r == 1;
}

double PaCallbackStream::output_latency() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(static_cast<StreamHolder*>(stream_)->stream);
    if (!info) throw PortAudioError("Cannot query the output stream", paBadStreamPtr);
    return info->outputLatency;
}

}  // namespace qz
