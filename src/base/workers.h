#pragma once
// Worker threads: one new thread per click or key press, never joined. The
// process ends with an immediate exit, so nothing waits for them.

#include <functional>

namespace qz {

void start_worker(std::function<void()> work);

}  // namespace qz
