#include "platform/sync/wait_group.h"

#include <stdexcept>

namespace platform::sync {

void WaitGroup::Add(int delta) {
    std::lock_guard lock(mutex_);
    count_ += delta;
    if (count_ < 0) throw std::logic_error("sync: negative WaitGroup counter");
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
