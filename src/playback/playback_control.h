#pragma once
// What the user does to playback: pause and resume, Stop, the volume menu.

#include <string>

namespace qz {

struct AppContext;

// 1 pauses, 0 resumes. UI thread (the Play button).
void pausetime(AppContext& ctx, int pause);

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
