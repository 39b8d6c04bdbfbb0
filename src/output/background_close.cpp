#include "output/background_close.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace qz {
namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
};

Pending& pending() {
    // Never destroyed: a close may still run while static objects go.
    static Pending* const p = new Pending();
    return *p;
}

}  // namespace

void close_in_background(std::function<void()> close) {
    Pending& p = pending();
    {
        std::lock_guard lock(p.mutex);
        ++p.running;
    }
    std::thread([close = std::move(close), &p] {
        try {
            close();
        } catch (const std::exception&) {
            // The stream was lost and has been reported; a failing close
            // has nobody left to tell.
        }
        std::lock_guard lock(p.mutex);
        --p.running;
        p.done.notify_all();
    }).detach();
}

bool wait_for_background_closes(std::chrono::milliseconds limit) {
    Pending& p = pending();
    std::unique_lock lock(p.mutex);
    return p.done.wait_for(lock, limit, [&p] { return p.running == 0; });
}

}  // namespace qz
