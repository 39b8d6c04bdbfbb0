#pragma once
// The PortAudio back end: every PortAudio device in index order (input-only
// ones included, with no outputs), PortAudio's default output device, streams
// fed through the block queue to a callback, and whole-buffer playback
// through the process's one PortAudioPlayer. The library is initialised for
// the life of this object, starting on a thread of its own (see
// portaudio_start()).

#include <memory>
#include <vector>

#include "output/audio_backend.h"

namespace qz {

class PortAudioOutput : public AudioBackend {
  public:
    PortAudioOutput();
    ~PortAudioOutput() override;
    PortAudioOutput(const PortAudioOutput&) = delete;
    PortAudioOutput& operator=(const PortAudioOutput&) = delete;

    BackendMode mode() const override { return BackendMode::PortAudio; }
    // Waits (a bounded time) for the library's start.
    bool ready() const override;
    std::vector<OutputInfo> outputs() override;
    int default_output() override;
    std::unique_ptr<OutputStream> open_stream(const StreamRequest& request) override;
    bool play_buffer(const BufferRequest& request, StopSignal& stop) override;

  private:
    // The device index of an output position (-1: the default device).
    int device(int output);
};

std::unique_ptr<AudioBackend> make_portaudio_backend();

}  // namespace qz
