#include "base/workers.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "base/console.h"

namespace qz {
namespace {

// How many workers run. Never destroyed: a worker may end while the program
// is already tearing its statics down.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

Running& running() {
    static Running* r = new Running;
    return *r;
}

}  // namespace

void start_worker(std::function<void()> work) {
    Running& r = running();
    {
        std::lock_guard lock(r.mutex);
        ++r.count;
    }
    try {
        std::thread([work = std::move(work), &r]() mutable {
            // Handlers catch their own failures; this is the last guard, so a
            // stray exception is reported instead of ending the program.
            try {
                work();
            } catch (const std::exception& e) {
                console_error_line(std::string("Unexpected failure in a worker: ") + e.what());
            } catch (...) {
                console_error_line("Unexpected failure in a worker");
            }
            // What the work held goes before its owner hears that it ended.
            work = nullptr;
            std::lock_guard lock(r.mutex);
            --r.count;
            r.ended.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(r.mutex);
        --r.count;
        throw;
    }
}

bool wait_for_workers(std::chrono::milliseconds timeout) {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, timeout, [&r] { return r.count == 0; });
}

}  // namespace qz
