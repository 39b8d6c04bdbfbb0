#pragma once
// The audio libraries for the life of the process: PortAudio is initialised in
// both back-end modes; in PulseAudio mode the PulseAudio client library is
// connected as well.

#include <memory>

#include "base/backend_mode.h"

namespace qz {

struct AppContext;
class PulseBackend;

class AudioSystem {
  public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    bool portaudio_ready() const { return portaudio_ready_; }

    // The PulseAudio connection in PulseAudio mode, else null. It exists even
    // when the server did not answer at start-up: each use then tries again
    // and fails with a clear error while the server stays away.
    PulseBackend* pulse() const { return pulse_.get(); }

    // Prints the back-end line and, in PulseAudio mode, loads the PulseAudio
    // client library.
    void load_backend(BackendMode mode);

    // The start-up device pick and the first texts of the device labels.
    void startup_device_step(AppContext& ctx);

  private:
    bool portaudio_ready_ = false;
    std::unique_ptr<PulseBackend> pulse_;
};

}  // namespace qz
