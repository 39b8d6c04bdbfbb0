/*
 * Derives the window's transport facts from AppContext: stopped, paused or playing, the open
 * file's length in frames and seconds, and the position from the output meters. seekqolm and
 * seek_by turn a time into a clamped frame and hand it to the engine through seek_to. While paused
 * they also store it in seek_shown, so the shown position moves at once.
 */
#include "playback/transport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/context.h"

namespace qz {

TransportState transport_state(const AppContext& ctx) {
    // Anything other than currentplay 1, or a failed playback, counts as stopped whatever pauser
    // says.
    if (ctx.playback.currentplay.load() != 1 || ctx.playback.failed.load()) {
        return TransportState::Stopped;
    }
    return ctx.playback.pauser.load() ? TransportState::Paused : TransportState::Playing;
}

std::uint64_t track_frames(const AppContext& ctx) {
    const OpenFileRecord r = ctx.file.snapshot();
    // Any depth other than 8, 16 or 24 gives width 0 and so a length of 0.
    const std::uint64_t bytes = r.bitdepth00 == 8    ? 1
                                : r.bitdepth00 == 16 ? 2
                                : r.bitdepth00 == 24 ? 3
                                                     : 0;
    if (r.filename0.empty() || bytes == 0 || r.numchan00 == 0) return 0;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(r.filename0, ec);
    if (ec || size <= r.headsize00) return 0;
    // For example, a file of 1,000,044 bytes with a 44-byte header, 16-bit and stereo, gives
    // 1,000,000 / 4 = 250,000 frames. A trailing partial frame is dropped.
    return (size - r.headsize00) / (bytes * r.numchan00);
}

double track_seconds(const AppContext& ctx) {
    const std::uint64_t rate = ctx.file.snapshot().samplerate00;
    return rate == 0 ? 0.0 : static_cast<double>(track_frames(ctx)) / static_cast<double>(rate);
}

double position_seconds(const AppContext& ctx) {
    const TransportState state = transport_state(ctx);
    if (state == TransportState::Stopped) return 0.0;
    const double track_rate = static_cast<double>(ctx.file.snapshot().samplerate00);
    if (const std::int64_t shown = ctx.playback.seek_shown.load();
        state == TransportState::Paused && shown >= 0 && track_rate > 0) {
        return static_cast<double>(shown) / track_rate;
    }
    // The clock runs on across the tracks of one stream; the sounding track
    // started at track_offset.
    const OutputMeters& m = ctx.playback.meters;
    const std::uint64_t heard = m.frames_heard();
    const std::uint64_t offset = ctx.playback.track_offset.load();
    // Offset 0 is a stream's first track, so the meters' own seconds hold. Later, at 44100 Hz,
    // 132300 heard with offset 88200 gives 1.0 s.
    if (offset == 0 || track_rate <= 0) return m.seconds_heard();
    return heard > offset ? static_cast<double>(heard - offset) / track_rate : 0.0;
}

void seekqolm(AppContext& ctx, double seconds) {
    if (transport_state(ctx) == TransportState::Stopped) return;
    const std::uint64_t rate = ctx.file.snapshot().samplerate00;
    if (rate == 0 || !std::isfinite(seconds)) return;
    // Negative times clamp to 0. For example, 1.5 s at 44100 Hz rounds to 66150, and the result is
    // capped at the track's frame count.
    const double frames = std::round(std::max(0.0, seconds) * static_cast<double>(rate));
    const auto last = static_cast<double>(track_frames(ctx));
    const auto to = static_cast<std::int64_t>(std::min(frames, last));
    // While playing, -1 lets the position follow the meters again.
    ctx.playback.seek_shown.store(transport_state(ctx) == TransportState::Paused ? to : -1);
    ctx.playback.seek_to.store(to);
}

void seek_by(AppContext& ctx, double delta_seconds) {
    seekqolm(ctx, position_seconds(ctx) + delta_seconds);
}

std::string clock_text(double seconds) {
    // Negative input clamps to 0:00. For example, 125.7 floors to 125, giving "2:05".
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    const long long s = whole % 60;
    return std::to_string(whole / 60) + (s < 10 ? ":0" : ":") + std::to_string(s);
}

}  // namespace qz
