/*
 * Gives the bridge the speaker test click handler, which runs testaudio on a new worker instead of
 * the UI thread.
 */
#include "app/speaker_test_controls_qt.h"

#include "app/ui_bridge_qt.h"
#include "base/context.h"
#include "base/workers.h"
#include "output/speaker_test.h"

namespace qz {

void connect_speaker_tests(AppContext& ctx, QtUiBridge& bridge) {
    bridge.on_test_clicked = [&ctx](int test, bool running) {
        start_worker([&ctx, test, running] { testaudio(ctx, running ? 1 : 0, test); });
    };
}

}  // namespace qz
