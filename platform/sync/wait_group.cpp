#include "platform/sync/wait_group.h"

#include <cassert>

namespace platform::sync {

void WaitGroup::Add(int delta) {
    std::lock_guard lock(mutex_);
    count_ += delta;
    // More Done calls than Add is a fault of the caller; a release build
    // counts it as zero, so waiters go on.
    assert(count_ >= 0 && "sync: negative WaitGroup counter");
    if (count_ < 0) count_ = 0;
    if (count_ == 0) zero_.notify_all();
}

void WaitGroup::Wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
}

int WaitGroup::Count() {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace platform::sync
