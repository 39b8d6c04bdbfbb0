#pragma once
// The one interface between the program and a sound library. Each back end
// (PortAudio, PulseAudio, and in the tests a fake) is one class behind it,
// created once at start-up by name through the registry below; only those
// classes see the libraries' own headers.
//
// A back end lists its outputs, names its default output, opens streams that
// are fed Blocks, and plays whole buffers. Outputs are addressed by their
// position in outputs() as listed at the time of use; -1 is the back end's
// default output. Channel maps are 0-based: entry k is the device output that
// stream channel k plays on. Failures are exceptions whose text carries the
// library's own words.
//
// Threads: every call may be made from any worker; a call that waits on a
// device or a server waits a bounded time. A stream belongs to the thread that
// writes it, except stop(), which any thread may call at any time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/backend_mode.h"
#include "output/stop_signal.h"
#include "output/track_source.h"
#include "output/wake_signal.h"
#include "playback/block.h"

namespace qz {

class BlockQueue;
class CalibrationStage;
class OutputMeters;

enum class SpeakerPosition {
    Unknown,
    FrontLeft,
    FrontRight,
    RearLeft,
    RearRight,
    FrontCenter,
    RearCenter,
    Lfe,
    SideLeft,
    SideRight,
    Other,
};

struct OutputInfo {
    std::string name;         // the device's or sink's own readable name
    std::string description;  // how lists show it to the user
    int channels = 0;         // outputs it can play on
    // One per channel where the back end knows them (PulseAudio sinks), else
    // empty.
    std::vector<SpeakerPosition> positions;
};

struct StreamRequest {
    int output = -1;
    int rate = 44100;
    int channels = 2;
    // Frames of every Block written; the last one may be short.
    std::size_t block_frames = 256;
    // Device output of each stream channel; empty plays channel k on output k.
    std::vector<int> map;
    // Frames the device (or server) buffers; 0 lets the back end choose.
    std::size_t buffer_frames = 0;
    // While true the output takes nothing and plays silence: the track
    // holds its place (a pause). A pause falls silent at once: what the
    // device holds is dropped, and on resume the track goes on from the
    // first frame that was not heard.
    const std::atomic<bool>* hold_while = nullptr;
    // Raised when `hold_while` changes, so that a writer waiting on the
    // device sees a pause at once; may be null.
    WakeSignal* hold_changed = nullptr;
    // The queue between the writer and a callback-driven device; a back end
    // that pulls Blocks uses it (Stop empties it), one that is fed directly
    // ignores it. Null: the stream makes its own.
    BlockQueue* queue = nullptr;
    // Clock and levels of this playback, written by the output side.
    OutputMeters* meters = nullptr;
    // Called on the writer's thread for each period the device ran short
    // (never on the audio thread).
    std::function<void()> on_underflow;
};

// A stream whose device goes away (unplugged, server gone) makes write()
// and drain() throw an error that says so, rather than wait for ever.
class OutputStream {
  public:
    virtual ~OutputStream() = default;  // closes at once, dropping what is buffered

    // Blocks to write before start(), which then go out first without a gap.
    virtual std::size_t prefill_blocks() const = 0;
    // Before start(): holds the Block (up to prefill_blocks()). After: returns
    // once the output has taken it. False when the stream was stopped.
    // May leave another Block of the same shape in `block` (queues swap
    // storage rather than copy).
    virtual bool write(Block& block) = 0;
    virtual void start() = 0;
    // Returns once everything written has been heard (true) or the stream was
    // stopped (false).
    virtual bool drain() = 0;
    // Keeps the output going with `frames` of silence that is not part of
    // the track (a pause that holds the track). False when stopped.
    virtual bool write_silence(std::size_t frames) = 0;
    // Frames that sound after the track's last frame without being part of
    // it (the calibration's delayed outputs playing out their delay lines):
    // heard like any Block, but the clock stays at the track's end. False
    // when stopped. The default hands them over as a Block of no track frame.
    virtual bool write_tail(Block& block) {
        block.first = Block::kTail;
        return write(block);
    }
    // Drops what was written and not yet heard (a seek): what is written
    // next is heard next, without an underflow report.
    virtual void flush() = 0;
    // Silences the stream; write and drain return false from then on. Any
    // thread.
    virtual void stop() = 0;
    virtual bool stopped() const = 0;
    // The device's period, in seconds: how often the output side reports.
    virtual double period_seconds() const = 0;
    // The last Block for this stream is written: a stage on the way that
    // still holds frames (the calibration's delay lines) writes them out as
    // tail, so that they sound before the stream ends. False when stopped.
    virtual bool write_held() { return !stopped(); }
    // The stream that reaches the device, beneath the stages that shape the
    // Blocks on their way (fold-down, calibration).
    virtual OutputStream& device_stream() { return *this; }
    // A stage that shapes every frame on its way to the device (the room
    // calibration), to run in step with the device rather than on Blocks
    // written ahead, so that a change of its values is heard sooner: a
    // stream that can takes it (true) and runs it on every frame written,
    // the tail included, and forgets its history at a flush or a jump in
    // the track. The stream keeps it for as long as anything of it may run
    // (an audio thread may outlive the stream's owner).
    // False: the caller runs it on each Block before writing it.
    virtual bool run_at_hand_over(const std::shared_ptr<CalibrationStage>& stage) {
        (void)stage;
        return false;
    }
};

struct BufferRequest {
    int output = -1;
    int rate = 44100;
    // The whole track; it may still be filling when the playback starts (the
    // output then waits for frames it reaches before they are in).
    std::shared_ptr<const TrackSource> buffer;
    // As StreamRequest::map.
    std::vector<int> map;
    OutputMeters* meters = nullptr;
    // As StreamRequest::hold_while and hold_changed.
    const std::atomic<bool>* hold_while = nullptr;
    WakeSignal* hold_changed = nullptr;
    // A seek: when not -1, the frame of the buffer to go on from; the output
    // side takes it (sets it back to -1) and carries it out.
    std::atomic<std::int64_t>* seek_to = nullptr;
};

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;

    // Which of the program's two modes this back end runs in: texts and
    // choices that differ between the modes follow it.
    virtual BackendMode mode() const = 0;

    // Whether the library could be started; a back end that could not still
    // exists and reports its failure at each use.
    virtual bool ready() const = 0;
    // Connects to the sound server now, where there is one; throws with the
    // library's text when none answers. Later uses connect again as needed.
    virtual void connect() {}
    // The outputs as the back end lists them now, in its own order.
    virtual std::vector<OutputInfo> outputs() = 0;
    // Position of the default output in outputs(); throws when there is none.
    virtual int default_output() = 0;

    // Throws when `output` cannot be used now (no server, no such output), so
    // that work before playing (buffering a whole track) is not done for
    // nothing. Back ends that only find out when they open say nothing.
    virtual void check_output(int output) { (void)output; }

    // Opens a stream; throws when the output refuses the rate, the channel
    // count or the map.
    virtual std::unique_ptr<OutputStream> open_stream(const StreamRequest& request) = 0;

    // Plays a whole buffer, every frame heard, and returns once it has played
    // (true) or `stop` was raised (false; silenced at once). A stop raised
    // before the call plays nothing.
    virtual bool play_buffer(const BufferRequest& request, StopSignal& stop) = 0;
};

// Registry: the back ends the program is built with are listed by name in
// audio_backend.cpp (one line each); tests add their own at run time. The
// program creates the one it runs with by name, once, at start-up.
using BackendMaker = std::function<std::unique_ptr<AudioBackend>()>;
bool register_backend(const std::string& name, BackendMaker maker);
// Throws std::invalid_argument for a name nobody registered.
std::unique_ptr<AudioBackend> make_backend(const std::string& name);
std::vector<std::string> backend_names();

// A file's sample rate as streams take it; throws std::runtime_error for one
// that does not fit.
int stream_rate(unsigned long long rate);

// The back end's name for each mode: "portaudio" and "pulseaudio".
const char* backend_name(BackendMode mode);

}  // namespace qz
