#pragma once
// The Play dispatch (`getqolminfo` in play mode): refuses a request while an
// engine holds the playback or no file is open, else hands it to the engine
// chosen by the pre-buffer check box and the back-end mode.

#include <cstdint>
#include <string>

#include "playback/engines.h"

namespace qz {

struct AppContext;

// The engines of this build.
PlayEngines default_play_engines();

// Runs on the Play request's own worker. `path` is `filename0` as it was when
// Play was pressed; the stream parameters are read from the open-file record
// now. A streaming engine runs on this thread until it returns; a pre-buffer
// engine gets a new worker. Every failure that reaches here is printed as
// "Something went wrong read1" and its message; nothing else changes.
// `ticket` is the Play request's number (PlaybackState::ask_play), 0 when
// not counted.
void getqolminfo_play(AppContext& ctx, const std::string& path, std::uint64_t ticket = 0);
void getqolminfo_play(AppContext& ctx, const std::string& path, const PlayEngines& engines,
                      std::uint64_t ticket = 0);

// Play and Stop as the buttons, keys and desktop controls ask for them, on
// the thread that asks: counted there (so a Stop acts on a Play asked before
// it, however the workers run), then carried out on a worker of their own.
// Play takes the file open at that moment.
void ask_play(AppContext& ctx);
void ask_stop(AppContext& ctx);

}  // namespace qz
