/*
 * The constructor starts a thread that visits each loop in turn until the destructor stops and
 * joins it, so the loops must outlive this object.
 */
#include "platform/http/loop_watchdog.h"

#include <chrono>

namespace platform::http {

namespace {

constexpr std::chrono::milliseconds kLookInterval{2};

}  // namespace

LoopWatchdog::LoopWatchdog(std::vector<EventLoop*> loops) : loops_(std::move(loops)) {
    thread_ = std::thread([this] { Run(); });
}

LoopWatchdog::~LoopWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

void LoopWatchdog::Run() {
    std::unique_lock lock(mutex_);
    // False means the interval passed without a stop, which starts another round.
    while (!stop_.wait_for(lock, kLookInterval, [&] { return stopping_; }))
        for (EventLoop* loop : loops_) loop->HandOffIfStalled();
}

}  // namespace platform::http
