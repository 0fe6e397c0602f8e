// One thread for every context deadline of the process: it sleeps until the
// earliest one and runs its function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::sync {

class DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;

    // The process-wide timer; its thread starts at the first use and lives on.
    static DeadlineTimer& Shared();

    // Runs fire on the timer's thread once `when` has come; fire must be short.
    uint64_t Add(Clock::time_point when, std::function<void()> fire);
    // Forgets a timer that has not fired yet.
    void Remove(uint64_t id);

private:
    DeadlineTimer() = default;
    void Run();

    using Key = std::pair<Clock::time_point, uint64_t>;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, std::function<void()>> queue_;
    std::unordered_map<uint64_t, Clock::time_point> pending_;
    uint64_t nextId_ = 1;
};

}  // namespace platform::sync
