#pragma once
// Worker threads: one new thread per click or key press. They are not joined
// one by one; instead whoever owns what the workers use (the program as it
// quits, a test as it ends) waits for every worker that still runs before it
// lets that go.

#include <chrono>
#include <functional>

namespace qz {

void start_worker(std::function<void()> work);

// Waits until no worker runs, or until `timeout` has passed; true when none
// runs. A worker that starts another before it ends is waited for too.
bool wait_for_workers(std::chrono::milliseconds timeout);

}  // namespace qz
