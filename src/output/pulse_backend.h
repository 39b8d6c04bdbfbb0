#pragma once
// The PulseAudio back end on the client library's threaded main loop: the sink
// list and default sink, a blocking playback stream with a 0-based channel map,
// and a whole-buffer play. Only pulse_backend.cpp includes the library's
// headers; everything here speaks in plain C++ types.
//
// Threads: every call may be made from any worker thread. A call that waits on
// the server (connecting, listing, writing, draining) waits at most a bounded
// time, so a dead or stalled server gives a PulseError instead of a hang; a
// server that dies is seen at once. Such calls still wait for seconds when the
// server stalls, so the UI thread should leave them to workers.
//
// Stopping: a PulseStopper handed to a stream (or to play_buffer) lets another
// thread silence it at once, even while the owner is blocked in write() or
// drain(); those then return false.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/stop_signal.h"
#include "playback/block.h"

namespace qz {

// Every failure of the back end: the message says what was being done and
// carries the library's own error text.
class PulseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PulseSink {
    std::uint32_t index = 0;  // the server's sink index
    std::string name;         // e.g. "alsa_output.pci-0000_00_1b.0.analog-stereo"
    std::string description;  // the server's human-readable name
    int channels = 0;
    std::vector<int> positions;  // the sink's channel map, one position per channel
};

// How a sink is shown to the user: its readable name and its channel count,
// e.g. "qolm_octo (8 channels)".
std::string sink_description(const PulseSink& sink);

struct PulseOptions {
    // Server address as the library takes it ("unix:/path", "tcp:host"); empty
    // means the library's usual choice (PULSE_SERVER, client.conf, ...).
    std::string server;
    // Longest wait for the server to answer a request (connect, list, open,
    // drain beyond the buffered audio).
    std::chrono::milliseconds timeout{5000};
    // Longest a write may wait without the server taking any data.
    std::chrono::milliseconds stall_timeout{5000};
};

namespace detail {
class PulseLink;
}

// The connection owner. Connects on connect() or at the first use, and again
// at a later use when the server went away in between.
class PulseBackend {
  public:
    explicit PulseBackend(PulseOptions options = {});
    ~PulseBackend();
    PulseBackend(const PulseBackend&) = delete;
    PulseBackend& operator=(const PulseBackend&) = delete;

    // Connects now (or checks the connection); throws PulseError on failure.
    void connect();
    bool connected() const;
    const PulseOptions& options() const { return options_; }

    // The playback sinks in the server's order, asked afresh at each call.
    std::vector<PulseSink> sinks();
    // The server's default sink, asked afresh.
    PulseSink default_sink();
    // The sink at a 0-based position of a fresh list; throws when out of range.
    PulseSink sink_at(int position);

    // For the stream: the live connection, made when there is none.
    std::shared_ptr<detail::PulseLink> link();

  private:
    PulseOptions options_;
    mutable std::mutex mutex_;
    std::shared_ptr<detail::PulseLink> link_;
};

// Stops streams from another thread; see StopSignal.
using PulseStopper = StopSignal;

// A playback stream on a sink. Stream channel i plays on sink channel map[i]
// (0-based), matched by the sink's own channel positions and never remixed.
// Samples are interleaved doubles (frames x channels), sent as float32.
class PulseStream {
  public:
    // Opens and connects the stream; `block_frames` sets the server-side
    // buffer (the player block size). Throws PulseError when the sink refuses
    // the rate or the map, or the server does not answer.
    PulseStream(PulseBackend& backend, const PulseSink& sink, int rate, int block_frames,
                const std::vector<int>& map, std::shared_ptr<PulseStopper> stopper = nullptr);
    ~PulseStream();  // closes at once; buffered audio that has not played is dropped
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    int channels() const;

    // Hands `samples` (a whole number of frames) to the stream and returns once
    // the stream has taken all of them: true, or false when stopped. Throws
    // PulseError when the server fails or stops taking data.
    bool write(std::span<const double> samples);
    // The same for one Block, whose channel count must match the map's.
    bool write(const Block& block);
    // The same, returning early once `hold` is raised: the frames taken (all
    // of them, or fewer when held), or none when stopped.
    std::optional<std::size_t> write_until(std::span<const double> samples,
                                           const std::atomic<bool>* hold);
    // Waits until the server takes at least `least` frames (one at the
    // least): the frames it takes now (a write of that many returns without
    // waiting), 0 once `hold` is raised, or none when stopped. Throws as
    // write() does.
    std::optional<std::size_t> writable_frames(const std::atomic<bool>* hold, std::size_t least);
    // A pause: stops the stream where it is, drops what the server holds and
    // has not played, and lets it go on with what is written next. Returns
    // the frames played by then, by the server's own clock (none when it did
    // not say, or the stream is stopped).
    std::optional<std::uint64_t> pause();
    // A writer waiting in write_until() looks at its `hold` again. Any thread.
    void wake();
    // Waits until everything written has played: true, or false when stopped.
    bool drain();
    // Drops what the server holds and has not played (a seek); what is
    // written next plays next.
    void flush();
    // Silences the stream at once (drops what is buffered) and makes write and
    // drain return false. Safe from another thread while the stream is alive;
    // use a PulseStopper when the stream's lifetime is not known.
    void stop();
    bool stopped() const;
    // Frames the server has played so far, by its own clock (interpolated
    // between its timing updates); none before it has said.
    std::optional<std::uint64_t> played_frames();
    // The server-side buffer the stream got, in seconds.
    double buffer_seconds() const;
    // Frames written that the sink has not taken yet, by the server's word
    // asked now (a round trip); none when it cannot say.
    std::optional<std::size_t> unread_frames();
    // Writes `samples` over the last frames written (as many as it holds):
    // what the sink has not taken yet of them is heard as these instead.
    // The write position ends where it was. False when stopped.
    bool overwrite_last(std::span<const double> samples);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<PulseStopper> stopper_;
    StopSignal::Subscription subscription_;
};

// Plays a whole buffer (interleaved, map.size() channels) on a sink and returns
// when it has played: true, or false when `stopper` stopped it.
bool play_buffer(PulseBackend& backend, const PulseSink& sink, int rate,
                 std::span<const double> samples, const std::vector<int>& map,
                 std::shared_ptr<PulseStopper> stopper = nullptr);
bool play_buffer(PulseBackend& backend, const PulseSink& sink, int rate, const Block& buffer,
                 const std::vector<int>& map, std::shared_ptr<PulseStopper> stopper = nullptr);

}  // namespace qz
