#pragma once
// What the user does to playback: pause and resume, Stop, the volume menu.

#include <string>

namespace qz {

struct AppContext;

// 1 pauses, 0 resumes. UI thread (the Play button).
void pausetime(AppContext& ctx, int pause);

// An engine's word that its playback has started: the Play button, or the
// status label, shows it playing, or paused when a pause came first. Decided
// on the UI thread, so the window agrees with `pauser` (and so with the sound
// and MPRIS) whether the pause reaches the window before or after; nothing
// once the playback has been given up. Any thread.
void show_started_button(AppContext& ctx);
void show_started_label(AppContext& ctx);

// Stop, on its own worker (Stop button, Ctrl+S). Runs all of its steps
// whether or not anything plays; does not wait for the engine to end.
void endqolm(AppContext& ctx);

// Sets `volumevar` from a volume menu entry ("100%" ... "0%"). Returns false
// and changes nothing for any other text. UI thread.
bool volumechange(AppContext& ctx, const std::string& entry);

// The platform identifier of the "Ended ... playback" line: "linux", "win32",
// "darwin".
const char* platform_identifier();

}  // namespace qz
