#pragma once
// A call that runs on an object's thread once for any number of requests
// made before it runs, from any thread: change notices come in bursts, and one
// look at the state answers them all.

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <utility>

namespace qz {

class CoalescedCall {
  public:
    // `context` owns this call (as a member), so a request still queued when
    // it goes is dropped with it.
    CoalescedCall(QObject* context, std::function<void()> call)
        : context_(context), call_(std::move(call)) {}
    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    void request() {
        if (posted_.exchange(true)) return;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                posted_.store(false);
                call_();
            },
            Qt::QueuedConnection);
    }

  private:
    QObject* context_;
    std::function<void()> call_;
    std::atomic<bool> posted_{false};
};

}  // namespace qz
