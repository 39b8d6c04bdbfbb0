#include "app/actions_qt.h"

namespace qz {

// Playback arrives with the playback engines; until then both do nothing.
void request_play(AppContext&) {}
void request_stop(AppContext&) {}

}  // namespace qz
