#pragma once
// The PulseAudio back end: the server's sinks in its own order with their
// channel positions, the default sink, streams fed Blocks (each hand-over
// returns once the server has taken the Block), and a whole-buffer play of
// which every frame is heard.

#include <chrono>
#include <memory>
#include <vector>

#include "output/audio_backend.h"
#include "output/pulse_backend.h"

namespace qz {

// A fresh stream on an idle sink makes the server rewind what the sink had
// rendered ahead, and the first few milliseconds handed over can be lost to
// that; this much silence goes first, so the first frame is heard.
inline constexpr std::chrono::milliseconds kPulseLeadIn{100};

// Frames of silence for the lead-in at `rate`.
std::size_t pulse_lead_in_frames(int rate);

// The sink at `output` of the sink list as listed now, or the server's
// default sink for -1. Throws PulseError (no server, no such sink).
PulseSink pulse_sink_at(PulseBackend& backend, int output);

// A sample rate as the back end takes it; throws std::runtime_error for one
// that does not fit.
int pulse_rate(unsigned long long rate);

class PulseAudioOutput : public AudioBackend {
  public:
    // A connection of its own to the library's usual server.
    PulseAudioOutput();
    // On a connection the caller owns and keeps alive (tests with a server
    // of their own).
    explicit PulseAudioOutput(PulseBackend& connection);
    ~PulseAudioOutput() override;

    BackendMode mode() const override { return BackendMode::PulseAudio; }
    // The connection exists even while no server answers: each use then
    // tries again and fails with a clear error.
    bool ready() const override { return true; }
    void connect() override { connection_->connect(); }
    std::vector<OutputInfo> outputs() override;
    int default_output() override;
    void check_output(int output) override { (void)pulse_sink_at(*connection_, output); }
    std::unique_ptr<OutputStream> open_stream(const StreamRequest& request) override;
    bool play_buffer(const BufferRequest& request, StopSignal& stop) override;

    PulseBackend& connection() { return *connection_; }

  private:
    std::unique_ptr<PulseBackend> own_;
    PulseBackend* connection_;
};

std::unique_ptr<AudioBackend> make_pulseaudio_backend();

}  // namespace qz
