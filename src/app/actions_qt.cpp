#include "app/actions_qt.h"

#include "base/workers.h"
#include "playback/play_dispatch.h"
#include "playback/playback_control.h"

namespace qz {

// The file is the one open at the moment of the click.
void request_play(AppContext& ctx) { ask_play(ctx); }

void request_stop(AppContext& ctx) { ask_stop(ctx); }

}  // namespace qz
