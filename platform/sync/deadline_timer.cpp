/*
 * Keeps the waiting functions in a map ordered by time and then id, and runs them one after
 * another on a single detached thread. Add and Remove change that map and an id-to-time index
 * together under one mutex, so an id alone is enough to rebuild its map key.
 */
#include "platform/sync/deadline_timer.h"

#include <system_error>

#include "platform/sync/background_thread.h"

namespace platform::sync {

DeadlineTimer& DeadlineTimer::Shared() {
    // Never destroyed: contexts may still be released while statics are torn down.
    static DeadlineTimer* timer = [] {
        auto* created = new DeadlineTimer();
        auto thread = BackgroundThread::Start([created] { created->Run(); });
        if (!thread)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    thread.error().text);
        thread->Detach();
        return created;
    }();
    return *timer;
}

uint64_t DeadlineTimer::Add(Clock::time_point when, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextId_++;
    // The id in the key keeps equal deadlines apart, and they fire in the order added.
    auto it = queue_.emplace(Key{when, id}, std::move(fire)).first;
    pending_.emplace(id, when);
    // A new front means the thread may be sleeping towards a later time, so it has to look again.
    if (it == queue_.begin()) changed_.notify_one();
    return id;
}

void DeadlineTimer::Remove(uint64_t id) {
    std::function<void()> removed;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    auto found = pending_.find(id);
    // The id has fired or was removed before; a fired function may still be running.
    if (found == pending_.end()) return;
    auto node = queue_.extract(Key{found->second, id});
    removed = std::move(node.mapped());
    pending_.erase(found);
}

void DeadlineTimer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        Clock::time_point earliest = queue_.begin()->first.first;
        if (Clock::now() < earliest) {
            changed_.wait_until(lock, earliest);
            continue;
        }
        auto node = queue_.extract(queue_.begin());
        pending_.erase(node.key().second);
        lock.unlock();
        node.mapped()();
        // Destroys the function while unlocked, since what it captured may call Add or Remove on
        // destruction.
        node = {};
        lock.lock();
    }
}

}  // namespace platform::sync
