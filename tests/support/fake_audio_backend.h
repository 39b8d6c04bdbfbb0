#pragma once
// A back end with a settable output list and no sound, for unit tests of the
// device logic and of anything that plays: its streams and whole-buffer plays
// keep what they were given (requests, Blocks, maps, rates) so tests can look
// at exactly what would have reached a device. Known to the registry as
// "fake".

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/audio_backend.h"

namespace qz::test {

// What one stream was asked to do.
struct StreamLog {
    StreamRequest request;
    std::vector<Block> written;
    std::size_t silence_frames = 0;
    std::size_t flushes = 0;
    bool started = false;
    bool drained = false;  // drain() ran to the end (not stopped)
    bool stopped = false;
};

// What one whole-buffer play was asked to do.
struct BufferLog {
    int output = -1;
    int rate = 0;
    std::vector<int> map;
    std::shared_ptr<const TrackSource> buffer;
    bool played = false;  // to the end, not stopped
};

class FakeAudioBackend : public AudioBackend {
  public:
    FakeAudioBackend();

    // Settings, read at every call.
    BackendMode backend_mode = BackendMode::PortAudio;
    std::vector<OutputInfo> listed;
    int default_index = -1;  // -1: there is no default output
    // When not empty, every call throws std::runtime_error with this text.
    std::string failure;
    std::size_t prefill = 2;
    // Whole-buffer plays return only once stopped, as a long track would.
    bool buffers_wait_for_stop = false;

    BackendMode mode() const override { return backend_mode; }
    bool ready() const override { return failure.empty(); }
    void connect() override;
    std::vector<OutputInfo> outputs() override;
    int default_output() override;
    void check_output(int output) override;
    std::unique_ptr<OutputStream> open_stream(const StreamRequest& request) override;
    bool play_buffer(const BufferRequest& request, StopSignal& stop) override;

    // Copies of the logs so far, in the order the streams and plays began.
    std::vector<StreamLog> streams() const;
    std::vector<BufferLog> buffers() const;

    // Shared with the streams, which may outlive the back end.
    struct Journal {
        mutable std::mutex mutex;
        std::vector<StreamLog> streams;
        std::vector<BufferLog> buffers;
    };

  private:
    void fail_if_asked() const;
    void check_index(int output) const;
    std::shared_ptr<Journal> journal_;
};

// Outputs named "device <index>" with these channel counts, in order, as the
// PortAudio back end lists devices.
std::vector<OutputInfo> devices_with_outputs(const std::vector<int>& outputs);

// Outputs with these descriptions, as the PulseAudio back end lists sinks.
std::vector<OutputInfo> sinks_described(const std::vector<std::string>& descriptions);

}  // namespace qz::test
