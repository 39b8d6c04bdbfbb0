#pragma once
// All application-wide state, created once at start-up and alive for the whole
// process. Handlers take the context; each struct is owned by its subsystem.

#include <string>
#include <vector>

#include "base/backend_mode.h"
#include "base/control_values.h"
#include "base/ui_bridge.h"
#include "creator/creator_state.h"
#include "format/open_file.h"
#include "output/output_settings.h"
#include "playback/play_queue.h"
#include "playback/playback_state.h"

namespace qz {

struct AppContext {
    explicit AppContext(UiBridge& bridge) : ui(&bridge) {}
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    UiBridge* ui;
    BackendMode mode = BackendMode::PortAudio;
    // The program's own argument list without the file name; a back-end
    // switch re-executes the program with it.
    std::vector<std::string> restart_args;
    std::string fileparse;

    OpenFile file;
    PlaybackState playback;
    PlayQueue queue;
    ControlValues controls;
    OutputSettings output;
    CreatorState creator;
    TrackInfo trackinfo;
    int ombrelvar = 0;  // UI thread only
};

}  // namespace qz
