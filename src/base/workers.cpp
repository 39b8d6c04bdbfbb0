#include "base/workers.h"

#include <exception>
#include <string>
#include <thread>

#include "base/console.h"

namespace qz {

void start_worker(std::function<void()> work) {
    std::thread([work = std::move(work)] {
        // Handlers catch their own failures; this is the last guard, so a
        // stray exception is reported instead of ending the program.
        try {
            work();
        } catch (const std::exception& e) {
            console_error_line(std::string("Unexpected failure in a worker: ") + e.what());
        } catch (...) {
            console_error_line("Unexpected failure in a worker");
        }
    }).detach();
}

}  // namespace qz
