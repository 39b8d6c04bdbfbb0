#include "output/audio_system.h"

#include <exception>
#include <string>

#include "base/console.h"
#include "base/context.h"
#include "output/device_selection.h"

namespace qz {

AudioSystem::AudioSystem() : portaudio_(make_backend(backend_name(BackendMode::PortAudio))) {}

AudioSystem::~AudioSystem() {
    // The back end in use goes first: it may stand on the library the
    // PortAudio back end keeps initialised.
    in_use_.reset();
    portaudio_.reset();
}

void AudioSystem::load_backend(BackendMode mode) {
    if (mode == BackendMode::PortAudio) {
        console_line("Loading the PortAudio back end (portaudio)");
        return;
    }
    console_line("Loading the PulseAudio back end (libpulse)");
    in_use_ = make_backend(backend_name(mode));
}

void AudioSystem::connect_backend() {
    if (!in_use_) return;
    try {
        in_use_->connect();
    } catch (const std::exception& e) {
        // Not fatal: the window still opens, PulseAudio output reports its
        // own failures, and a server that comes back is found at next use.
        console_line("No PulseAudio sound server answered; sound will not play until one does");
        console_line(e.what());
    }
}

void AudioSystem::startup_device_step(AppContext& ctx) {
    qz::startup_device_step(ctx, backend(), startup_pick_applies());
}

}  // namespace qz
