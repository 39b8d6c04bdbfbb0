#pragma once
// The PortAudio streaming engine `dostream1` and its stream callback
// `doqolmstream00`.
//
// The engine, on the Play worker, reads the file Block by Block, decodes each
// Block and puts it into the block queue `q` (waiting while it is full). The
// callback, on PortAudio's audio thread, takes one Block per device period and
// copies it to the output, or writes silence while paused (the Block is still
// taken, so the track advances).
//
// Every frame is heard: before the stream starts the queue is filled (up to
// its capacity or the end of the data); the last, unfinished Block is padded
// with silence and queued; at the end of the data the stream plays out what is
// queued before it is closed. An empty queue while the reader still reads is an
// underrun: the callback writes silence for that period and playback goes on.
// The callback never prints, locks, allocates or waits: it counts underflows
// and the end, and the engine prints those lines from its own thread.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "output/portaudio_backend.h"
#include "playback/block.h"
#include "playback/block_queue.h"
#include "playback/engines.h"

namespace qz {

struct AppContext;

// What the engine shares with its callback for one playback.
struct StreamShared {
    StreamShared(BlockQueue& queue, const std::atomic<bool>& pause_flag, std::size_t frames,
                 std::size_t channel_count)
        : q(queue), pauser(pause_flag), channels(channel_count), current(frames, channel_count) {}

    BlockQueue& q;
    const std::atomic<bool>& pauser;
    const std::size_t channels;
    Block current;  // the Block the callback took last; its own buffer

    std::uint32_t lead_periods = 0;        // silent periods before the first Block (callback only)
    std::atomic<bool> reader_done{false};  // the engine has queued its last Block
    std::atomic<std::uint32_t> underflows{0};    // output-underflow status flags seen
    std::atomic<std::uint32_t> starved{0};       // periods with no Block while reading
    std::atomic<bool> ended{false};              // queue empty after the last Block
    std::atomic<std::uint32_t> tail_periods{0};  // silent periods written since
    std::atomic<bool> finished{false};           // the stream has ended (one-shot)
};

// The stream callback: one device period of `frames` frames of `channels`
// float samples. `user` is the StreamShared of the playback.
PaCallbackStream::Result doqolmstream00(float* out, unsigned long frames, bool output_underflow,
                                        void* user);

// The finished notification: sets StreamShared::finished.
void doqolmstream00_finished(void* user);

// The engine. Runs to its end on the calling worker. A bit depth with no
// half-scale (and a failure to look up the device for the channel warning)
// is thrown to the dispatch; later failures print "Something went
// wrong.stream1" and show the "Error" box, leaving `currentplay` at 1.
void dostream1(AppContext& ctx, const EngineArgs& args);

}  // namespace qz
