#include "output/audio_system.h"

#include <portaudio.h>

#include <string>

#include "base/console.h"
#include "base/context.h"
#include "output/device_selection.h"
#include "output/pulse_backend.h"

namespace qz {

AudioSystem::AudioSystem() {
    const PaError err = Pa_Initialize();
    portaudio_ready_ = err == paNoError;
    if (!portaudio_ready_) {
        console_line(std::string("PortAudio could not be initialised: ") + Pa_GetErrorText(err));
    }
}

AudioSystem::~AudioSystem() {
    if (portaudio_ready_) Pa_Terminate();
}

void AudioSystem::load_backend(BackendMode mode) {
    if (mode == BackendMode::PulseAudio) {
        console_line("Loading the PulseAudio back end (libpulse)");
        pulse_ = std::make_unique<PulseBackend>();
        try {
            pulse_->connect();
        } catch (const PulseError& e) {
            // Not fatal: the window still opens, PulseAudio output reports its
            // own failures, and a server that comes back is found at next use.
            console_line("No PulseAudio sound server answered; sound will not play until one does");
            console_line(e.what());
        }
    } else {
        console_line("Loading the PortAudio back end (portaudio)");
    }
}

void AudioSystem::startup_device_step(AppContext& ctx) {
    LiveOutputDevices devices(pulse_.get());
    qz::startup_device_step(ctx, devices, startup_pick_applies());
}

}  // namespace qz
