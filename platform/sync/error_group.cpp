#include "platform/sync/error_group.h"

#include <system_error>
#include <utility>

namespace platform::sync {

ErrorGroup::ErrorGroup(const ContextPtr& parent) { std::tie(context_, cancel_) = Context::WithCancel(parent); }

ErrorGroup::~ErrorGroup() { Wait(); }

Status ErrorGroup::Go(std::function<Status()> fn) {
    Status started;
    try {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, fn = std::move(fn)] { Record(fn()); });
    } catch (const std::system_error& error) {
        started = Fail(std::string("start task: ") + error.what());
    }
    // Out of threads counts as the function failing at once.
    Record(started);
    return started;
}

void ErrorGroup::Record(const Status& status) {
    if (status) return;
    {
        std::lock_guard firstLock(mutex_);
        if (first_) return;
        first_ = status.error();
    }
    cancel_();
}

std::optional<Error> ErrorGroup::Wait() {
    // A function may start others with Go, so join until no thread is left.
    for (;;) {
        std::vector<std::thread> started;
        {
            std::lock_guard lock(mutex_);
            started.swap(threads_);
        }
        if (started.empty()) break;
        for (auto& thread : started) thread.join();
    }
    cancel_();
    std::lock_guard lock(mutex_);
    return first_;
}

}  // namespace platform::sync
