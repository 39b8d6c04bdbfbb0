#pragma once
// The reading side of a playback that goes on through the play queue. A
// streaming engine reads its Blocks from a TrackChain instead of one file:
// when the track being read ends and the queue has a next track of the same
// rate and channel count (the bit depth may differ), the chain goes on with
// that track inside the same Block, so the output stream carries on without
// a frame lost, repeated or added. A next track of another format ends the
// chain's reading; the engine then plays out, reopens the output for it and
// starts a new chain.
//
// Block::first counts frames on the stream's timeline (every track read so
// far on this stream, one after another), so the output side's clock runs on
// across tracks. Where each track starts on that timeline is handed to
// PlaybackState::now_playing, which the window follows as the clock reaches
// it: "now playing" changes when the next track is heard, not when it is
// read.
//
// One chain per engine, on the engine's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "playback/block.h"
#include "playback/engines.h"
#include "playback/frame_reader.h"

namespace qz {

struct AppContext;

// What follows `current` in the play queue when it ends by itself, as
// EngineArgs; nothing when the queue has no track after it (or `current` is
// not the queue's current track: a file played outside the queue ends as
// always). Tracks that cannot be read are skipped with a line each. Moves
// the queue on.
std::optional<EngineArgs> next_queued_track(AppContext& ctx, const std::string& current);

class TrackChain {
  public:
    using NextTrack = std::function<std::optional<EngineArgs>(const std::string& current)>;

    struct Segment {
        std::uint64_t start = 0;  // timeline frame of the track's first frame
        EngineArgs args;
    };
    using OnTrack = std::function<void(const Segment&)>;

    // Opens `first` at timeline frame 0. `next` is asked once each time a
    // track ends; `on_track` hears every track as it starts on the timeline,
    // the first one included.
    TrackChain(const EngineArgs& first, NextTrack next, OnTrack on_track = {});

    std::size_t channels() const { return reader_->channels(); }
    const EngineArgs& reading() const { return segments_.back().args; }

    // As FrameReader::read_block, across tracks of the same format.
    // Block::first is the timeline frame of the first row. Fewer frames than
    // asked for means the chain has ended; reopen() then says whether a track
    // of another format waits.
    std::size_t read_block(Block& block, std::size_t frames, double volume,
                           FrameCheck check = FrameCheck::FirstPair);
    bool at_end() const { return ended_; }
    // The track of another format that ended the reading, if one did.
    const std::optional<EngineArgs>& reopen() const { return reopen_; }

    // Goes on from timeline frame `frame`. A frame before the track being
    // read (a seek within the track still sounding while the next one is read
    // ahead) reopens that track; what was read after it is forgotten.
    void seek(std::uint64_t frame);

    // Every track read so far on this timeline.
    const std::vector<Segment>& segments() const { return segments_; }

  private:
    bool advance();

    NextTrack next_;
    OnTrack on_track_;
    std::unique_ptr<FrameReader> reader_;
    std::vector<Segment> segments_;
    bool ended_ = false;
    std::optional<EngineArgs> reopen_;
};

struct PlaybackState;

// Tells the window where a track starts on the timeline (the first track of
// a stream starts a new timeline).
void announce_track(PlaybackState& pb, const TrackChain::Segment& segment);
// Carries out a seek asked for in frames of the sounding track.
void seek_chain(PlaybackState& pb, TrackChain& chain, std::uint64_t frame_in_track);
// The one line that says why the output is reopened between two tracks.
std::string reopen_line(const EngineArgs& from, const EngineArgs& to);

}  // namespace qz
