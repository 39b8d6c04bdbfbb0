#pragma once
// The PortAudio back end for callback-driven streaming: the device list, the
// default output device and an output stream that calls a function once per
// device period. Only the back-end .cpp files include portaudio.h; this header
// speaks in plain types, so the engines and tests never see the C API.
//
// PortAudio must be initialised for the process (AudioSystem) before any call.
// Every PortAudio error becomes a PortAudioError that carries the library's
// own text (Pa_GetErrorText). The whole-buffer player for pre-buffered
// playback is a separate class beside this one.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz {

// Whether a pause drops what the device holds (falling silent at once) and
// resumes at the first frame not heard. Off: PortAudio tells where the device
// is only at each period (its delay), never when a drop takes hold. The drop
// (abort(): the callback thread is cancelled, then ALSA's pulse plugin corks
// and flushes on the sound server) takes hold somewhere between the request
// and abort()'s return, which on a busy machine came 2 ms to 1.2 s later.
// Counting from the return lost up to that much of the track; counting from
// the request (or the end of the last period, when later) loses nothing but
// plays again what sounded meanwhile: within the recording's 10 ms grain on
// a quiet or moderately loaded machine, yet 19 ms and 335 ms in 2 of 28
// pauses under ThreadSanitizer at a load of 5 to 7. Paused, the callback
// writes silence instead, and the device plays out what it holds (0.3 to
// 0.4 s) before it falls silent: late, but exact.
inline constexpr bool kPortAudioDropsOnPause = false;

class PortAudioError : public std::runtime_error {
  public:
    PortAudioError(const std::string& what, int code);
    int code() const { return code_; }

  private:
    int code_;
};

// Starting the library. PortAudio asks every ALSA device when it starts, and
// ALSA's device for PulseAudio waits for its sound server without a time
// limit: a server that is stopped would hold the caller for ever. So the
// library starts on a thread of its own (portaudio_start), and every use
// waits for it a bounded time (portaudio_wait): the window never waits.
//
// Starts the library, once until portaudio_finish(); returns at once. The
// scan leaves out ALSA plugins that cannot open on this machine (the a52
// plugin where there is no sound card): the device list is the same, found
// for a third of the CPU. `every_plugin` scans them all, for comparison.
void portaudio_start(bool every_plugin = false);
// Waits up to `limit` for the start; true when the library is ready.
bool portaudio_ready(std::chrono::milliseconds limit);
// Throws PortAudioError when the library did not start (its own words), or
// has not finished starting within a few seconds (the sound server does not
// answer).
void portaudio_wait();
// Shuts the library down when it started; a start that never finished is
// left to the process's end.
void portaudio_finish();

struct PaDeviceSummary {
    int index = -1;
    std::string name;
    int max_output_channels = 0;
    double default_sample_rate = 0.0;
};

// Every device PortAudio knows, in its own order (index = position).
std::vector<PaDeviceSummary> portaudio_devices();
// The device at `index`; throws PortAudioError when there is none.
PaDeviceSummary portaudio_device(int index);
// PortAudio's default output device; throws PortAudioError when there is none.
int portaudio_default_output_device();

// An open output stream of 32-bit float interleaved samples that calls
// `callback` on PortAudio's audio thread once per period of exactly
// `frames_per_buffer` frames. The object owns the stream: destroying it aborts
// the stream if it runs and closes it.
class PaCallbackStream {
  public:
    enum class Result { Continue, Complete, Abort };
    // out: frames * channels floats to fill; output_underflow: the status
    // flag. Runs on the audio thread: must not block, allocate or print.
    // output_delay: seconds from the callback's start until the period's
    // first frame sounds, by the device's own clock; negative when the device
    // does not say.
    using Callback = Result (*)(float* out, unsigned long frames, bool output_underflow,
                                double output_delay, void* user);
    // Called once the stream has ended for any reason (may run on the audio
    // thread).
    using Finished = void (*)(void* user);

    struct Params {
        int device = -1;
        double sample_rate = 44100.0;
        int channels = 2;
        unsigned long frames_per_buffer = 256;
        // Device buffer asked for, in seconds; the device's own default high
        // latency is used when it is larger. Never much less than a quarter
        // of a second: a sound server that finds the buffer empty drops the
        // samples that arrive late.
        double latency = 0.25;
        // How many periods the buffer is cut into on ALSA, so how many times
        // per buffer the callback thread wakes; 0 = PortAudio's default (4).
        int periods = 0;
    };

    PaCallbackStream(const Params& params, Callback callback, Finished finished, void* user);
    ~PaCallbackStream();
    PaCallbackStream(const PaCallbackStream&) = delete;
    PaCallbackStream& operator=(const PaCallbackStream&) = delete;

    void start();
    // Lets the buffers already handed over play out, then stops.
    void stop();
    // Stops at once, dropping what is buffered.
    void abort();
    bool active() const;
    // The output latency PortAudio reports for the open stream, in seconds.
    double output_latency() const;

  private:
    void* stream_ = nullptr;  // PaStream*
};

}  // namespace qz
