/*
 * Reads a playback's Blocks across the queue's consecutive tracks of one sample rate and channel
 * count, counting frames on one timeline. next_queued_track moves the play queue on and yields the
 * next readable track. TrackChain asks for it through its NextTrack callback each time the current
 * FrameReader reaches its end, records each track's timeline start as a Segment and reports it
 * through OnTrack. A track of another rate or channel count ends the reading and is kept for
 * reopen(). announce_track and seek_chain tie segments and seeks to PlaybackState's now_playing
 * and track_offset.
 */
#include "playback/track_chain.h"

#include <algorithm>

#include "base/console.h"
#include "base/context.h"
#include "playback/playback_state.h"
#include "playback/playlist_files.h"

namespace qz {

std::optional<EngineArgs> next_queued_track(AppContext& ctx, const std::string& current) {
    PlayQueue& queue = ctx.queue;
    // The queue's place follows the reading; a seek back into a track read
    // earlier puts it back there.
    if (queue.current() != current && !queue.select(current)) return std::nullopt;
    // Each track at most once, so a queue of unreadable files ends.
    for (std::size_t tries = queue.size(); tries > 0; --tries) {
        // No index means the queue has nothing after the current track. An index past the copied
        // track list also ends the search instead of reading out of range.
        const std::optional<std::size_t> index = queue.advance_following();
        if (!index) return std::nullopt;
        const std::vector<std::string> tracks = queue.tracks();
        if (*index >= tracks.size()) return std::nullopt;
        if (const auto t = summarize_track(tracks[*index])) {
            return EngineArgs{t->path, t->samplerate, t->bitdepth, t->channels, t->headsize};
        }
        console_line("Skipping " + tracks[*index] + ": it cannot be read");
    }
    return std::nullopt;
}

TrackChain::TrackChain(const EngineArgs& first, NextTrack next, OnTrack on_track)
    : next_(std::move(next)), on_track_(std::move(on_track)) {
    reader_ =
        std::make_unique<FrameReader>(first.path, first.headsize, first.channels, first.bitdepth);
    segments_.push_back({0, first});
    if (on_track_) on_track_(segments_.back());
}

bool TrackChain::advance() {
    if (!next_) return false;
    const EngineArgs& now = segments_.back().args;
    std::optional<EngineArgs> following = next_(now.path);
    if (!following) return false;
    // Only the rate and the channel count must match, because each FrameReader decodes at its own
    // bit depth. A mismatch is kept in reopen_, and returning false makes read_block mark the
    // chain ended.
    if (following->samplerate != now.samplerate || following->channels != now.channels) {
        reopen_ = std::move(following);
        return false;
    }
    auto reader = std::make_unique<FrameReader>(following->path, following->headsize,
                                                following->channels, following->bitdepth);
    // This is computed before reader_ is replaced, since position() belongs to the finished
    // reader. For example, a track starting at 0 whose reader stopped at 44100 gives the next
    // track start 44100.
    const std::uint64_t start = segments_.back().start + reader_->position();
    reader_ = std::move(reader);
    segments_.push_back({start, *following});
    if (on_track_) on_track_(segments_.back());
    return true;
}

std::size_t TrackChain::read_block(Block& block, std::size_t frames, double volume,
                                   FrameCheck check) {
    block.resize(frames, reader_->channels());
    // The position is taken before any reading, so it is the timeline frame of row 0.
    block.first = static_cast<std::int64_t>(segments_.back().start + reader_->position());
    std::size_t got = 0;
    while (got < frames && !ended_) {
        // read_into may give fewer frames than asked. The loop then goes on at row `got`, in the
        // next track if advance() opened one.
        got += reader_->read_into(block.row(got), frames - got, volume, check);
        if (reader_->at_end()) {
            // This track is done: the next one of the same format fills the
            // rest of the Block.
            if (!advance()) {
                ended_ = true;
                break;
            }
        }
    }
    // Rows left unfilled become silence. For example, asking 1024 frames and getting 1000 in
    // stereo zeroes samples from index 2000 on, while the return value still says 1000.
    std::fill(block.samples.begin() + static_cast<std::ptrdiff_t>(got * block.channels),
              block.samples.end(), 0.0);
    return got;
}

void TrackChain::seek(std::uint64_t frame) {
    // The track the frame falls in: the last one that starts at or before it.
    std::size_t i = segments_.size() - 1;
    while (i > 0 && segments_[i].start > frame) --i;
    // The file is reopened and later segments are dropped only when the frame falls in an earlier
    // track. Otherwise the current reader just seeks.
    if (i + 1 != segments_.size()) {
        const EngineArgs& a = segments_[i].args;
        reader_ = std::make_unique<FrameReader>(a.path, a.headsize, a.channels, a.bitdepth);
        segments_.resize(i + 1);
    }
    // Clearing both flags lets reading resume even after the chain had ended on a track of another
    // format.
    ended_ = false;
    reopen_.reset();
    reader_->seek(frame - segments_.back().start);
}

void announce_track(PlaybackState& pb, const TrackChain::Segment& segment) {
    // Start 0 marks the first track of a timeline, which resets the offset and restarts
    // now_playing. Later tracks are queued at their start frame.
    if (segment.start == 0) {
        pb.track_offset.store(0);
        pb.now_playing.restart(segment.args.path);
    } else {
        pb.now_playing.push(segment.start, segment.args.path);
    }
}

void seek_chain(PlaybackState& pb, TrackChain& chain, std::uint64_t frame_in_track) {
    // The offset turns a frame of the sounding track into a timeline frame. For example, offset
    // 44100 plus 100 gives 44200, and entries from 44201 on are dropped.
    const std::uint64_t frame = pb.track_offset.load() + frame_in_track;
    // Tracks read ahead of the sounding one are read again after it.
    pb.now_playing.drop_from(frame + 1);
    chain.seek(frame);
}

std::string reopen_line(const EngineArgs& from, const EngineArgs& to) {
    return "Reopening the output for the next track: " + std::to_string(to.samplerate) + " Hz, " +
           std::to_string(to.channels) + " channels (was " + std::to_string(from.samplerate) +
           " Hz, " + std::to_string(from.channels) + " channels)";
}

}  // namespace qz
