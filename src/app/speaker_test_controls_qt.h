#pragma once
// Wires the two speaker test buttons (`buttontest`, `buttontest2`): a click
// runs `testaudio` on a new worker, to start the test or, while the button
// reads "Stop audio test", to stop it.

namespace qz {

struct AppContext;
class QtUiBridge;

// Call once at start-up; the bridge routes the buttons' clicks here.
void connect_speaker_tests(AppContext& ctx, QtUiBridge& bridge);

}  // namespace qz
