#pragma once
// Connects the Settings tab's device, directory and Save buttons to their
// handlers: `choosedevice`/`devicesubmit`, `changedir` and `channelchange`.

#include "app/main_window_qt.h"
#include "base/context.h"
#include "output/settings_save.h"

namespace qz {

class AudioSystem;

// The widgets must exist (build_main_widgets). `audio` lives as long as the
// window: its back ends list the devices and sinks. `restarter` is how the
// back-end switch restarts (tests give their own).
void connect_settings_controls(AppContext& ctx, MainWindow& window, AudioSystem& audio,
                               Restarter restarter = default_restarter());

}  // namespace qz
