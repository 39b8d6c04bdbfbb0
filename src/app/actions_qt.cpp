#include "app/actions_qt.h"

#include "base/workers.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"

namespace qz {

void request_play(AppContext& ctx) {
    // The file is the one open at the moment of the click.
    std::string path = ctx.file.snapshot().filename0;
    start_worker([&ctx, path = std::move(path)] { getqolminfo_play(ctx, path); });
}

void request_stop(AppContext& ctx) {
    start_worker([&ctx] { endqolm(ctx); });
}

}  // namespace qz
