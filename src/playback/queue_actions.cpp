#include "playback/queue_actions.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "format/qolm_reader.h"
#include "format/utf8.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"
#include "playback/playlist_files.h"
#include "playback/transport.h"

namespace qz {

std::size_t queue_paths(AppContext& ctx, const std::vector<std::string>& paths) {
    const Expansion e = expand_paths(paths);
    for (const std::string& line : e.refusals) console_line(line);
    if (e.skipped > 0) console_line(skipped_line(e.skipped, e.first_skipped));
    ctx.queue.add(e.tracks);
    return e.tracks.size();
}

void open_track(AppContext& ctx, const std::string& path) {
    const std::filesystem::path p(path);
    const std::string base = p.filename().string();
    ctx.file.update([&](OpenFileRecord& r) { r.filename0 = path; });
    ctx.ui->set_text("labelopen1", "Selected file:\n" + base);
    ctx.ui->set_text("labelaudio2", utf8_length(base) > 35 ? "" : "\n");
    getqolminfo_read(ctx, path);
}

void play_queue_track(AppContext& ctx, std::size_t index) {
    const std::vector<std::string> tracks = ctx.queue.tracks();
    if (index >= tracks.size()) return;
    ctx.queue.set_position(index);
    const bool playing = transport_state(ctx) != TransportState::Stopped;
    ctx.playback.now_playing.clear();
    open_track(ctx, tracks[index]);
    const std::string path = tracks[index];
    start_worker([&ctx, path, playing] {
        if (playing) endqolm(ctx);
        getqolminfo_play(ctx, path);
    });
}

namespace {

// Moves to `index`: plays it when something plays, else only opens it.
void go_to(AppContext& ctx, std::optional<std::size_t> index) {
    if (!index) return;
    if (transport_state(ctx) != TransportState::Stopped) return play_queue_track(ctx, *index);
    const std::vector<std::string> tracks = ctx.queue.tracks();
    if (*index < tracks.size()) open_track(ctx, tracks[*index]);
}

// The queue's place is where the reading is; the window's is the track heard.
void place_queue_at_heard(AppContext& ctx) {
    const std::string heard = ctx.file.snapshot().filename0;
    if (ctx.queue.current() != heard) ctx.queue.select(heard);
}

}  // namespace

void queue_next(AppContext& ctx) {
    place_queue_at_heard(ctx);
    go_to(ctx, ctx.queue.next());
}

void queue_previous(AppContext& ctx) {
    place_queue_at_heard(ctx);
    go_to(ctx, ctx.queue.previous(position_seconds(ctx)));
}

void play_when_stopped(AppContext& ctx, const std::string& path) {
    start_worker([&ctx, path] {
        // The Stop sets `currentplay` to 0 first thing; it is on its own
        // worker, so give it a moment to come.
        for (int i = 0; i < 400 && ctx.playback.currentplay.load() == 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        getqolminfo_play(ctx, path);
    });
}

bool follow_heard_track(AppContext& ctx) {
    PlaybackState& pb = ctx.playback;
    const auto due = pb.now_playing.take_heard(pb.meters.frames_heard());
    if (!due) return false;
    pb.track_offset.store(due->start);
    // The first track of a playback is the file already open.
    if (due->start == 0 && due->path == ctx.file.snapshot().filename0) return false;
    open_track(ctx, due->path);
    return true;
}

}  // namespace qz
