/*
 * Routes Play and Stop requests onto workers and chooses the engine that plays a file. ask_play
 * and ask_stop count their request on the calling thread through PlaybackState before any worker
 * starts. This gives a Stop its order relative to earlier Plays, whatever the scheduling. Play
 * then runs getqolminfo_play on its own worker, and Stop runs endqolm on its own. getqolminfo_play
 * turns a request away while currentplay is 1 or when no path was captured. Otherwise it builds
 * EngineArgs from the open-file record and picks one of four engines by the pre-buffer setting and
 * the back-end mode.
 */
#include "playback/play_dispatch.h"

#include <exception>
#include <stdexcept>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "playback/playback_control.h"
#include "playback/prebuffer_engine.h"
#include "playback/pulse_engines.h"
#include "playback/stream_engine.h"

namespace qz {

PlayEngines default_play_engines() {
    PlayEngines engines;
    engines.dostream1 = dostream1;
    engines.doqolm2 = doqolm2;
    engines.doqolmstreamsc = doqolmstreamsc;
    engines.doqolm2sc = doqolm2sc;
    return engines;
}

void getqolminfo_play(AppContext& ctx, const std::string& path, std::uint64_t ticket) {
    getqolminfo_play(ctx, path, default_play_engines(), ticket);
}

void ask_play(AppContext& ctx) {
    const std::uint64_t ticket = ctx.playback.ask_play();
    std::string path = ctx.file.snapshot().filename0;
    // The path is copied now, so a file opened after Play is pressed does not change what this
    // request plays; ctx is held by reference and must outlive the worker.
    start_worker([&ctx, path = std::move(path), ticket] { getqolminfo_play(ctx, path, ticket); });
}

void ask_stop(AppContext& ctx) {
    ctx.playback.ask_stop();
    // The stop is counted before this worker exists, so endqolm may run after a Play worker that
    // was asked earlier, or before it.
    start_worker([&ctx] { endqolm(ctx); });
}

void getqolminfo_play(AppContext& ctx, const std::string& path, const PlayEngines& engines,
                      std::uint64_t ticket) {
    try {
        // Only a message is printed here; the request is dropped, and the ticket goes no further.
        if (ctx.playback.currentplay.load() == 1) {
            console_line("currentplay1");
            return;
        }
        if (path.empty()) {
            console_line("Please open a .qolm file first.");
            return;
        }
        // Rate, bit depth, channels and header size come from the record as it is at this moment,
        // while the path dates from the press of Play.
        const OpenFileRecord record = ctx.file.snapshot();
        const EngineArgs args{
            path,  record.samplerate00, record.bitdepth00, record.numchan00, record.headsize00,
            ticket};
        const bool pulse = ctx.mode == BackendMode::PulseAudio;
        // Any nonzero buffervar selects pre-buffering; PulseAudio mode takes the "sc" variant of
        // either engine.
        if (ctx.controls.buffervar.load() != 0) {
            const PlayEngine& engine = pulse ? engines.doqolm2sc : engines.doqolm2;
            if (!engine)
                throw std::runtime_error("Pre-buffered playback is not available in this build");
            // The engine and args are copied into the worker because this function returns at once
            // and its locals end.
            start_worker([&ctx, engine, args] { engine(ctx, args); });
            return;
        }
        const PlayEngine& engine = pulse ? engines.doqolmstreamsc : engines.dostream1;
        if (!engine) throw std::runtime_error("Streaming playback is not available in this build");
        // The streaming engine runs on this thread, so anything it throws lands in the handlers
        // below.
        engine(ctx, args);
    } catch (const std::exception& e) {
        console_line("Something went wrong read1");
        console_line(e.what());
    } catch (...) {
        console_line("Something went wrong read1");
        console_line("unknown error");
    }
}

}  // namespace qz
