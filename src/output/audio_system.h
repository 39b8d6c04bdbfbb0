#pragma once
// The audio back ends for the life of the process. PortAudio is initialised
// in both back-end modes; the back end in use is chosen once, at start-up, by
// the mode (load_backend), and the rest of the program reaches it through
// OutputSettings::backend.

#include <memory>

#include "base/backend_mode.h"
#include "output/audio_backend.h"

namespace qz {

struct AppContext;

class AudioSystem {
  public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    bool portaudio_ready() const { return portaudio_->ready(); }

    // The back end in use: PortAudio until load_backend() chose another.
    AudioBackend& backend() { return in_use_ ? *in_use_ : *portaudio_; }

    // Prints the back-end line and creates the mode's back end. It does not
    // wait for a sound server: connect_backend() does, on a worker.
    void load_backend(BackendMode mode);
    // Connects the back end to its sound server, where it has one; a server
    // that does not answer (within the back end's time limit) is reported,
    // not fatal.
    void connect_backend();

    // The start-up device pick and the first texts of the device labels.
    void startup_device_step(AppContext& ctx);

  private:
    std::unique_ptr<AudioBackend> portaudio_;
    std::unique_ptr<AudioBackend> in_use_;
};

}  // namespace qz
