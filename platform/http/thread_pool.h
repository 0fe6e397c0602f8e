// Threads for event loops and for handlers that left their loop: a job runs
// on an idle thread when there is one, else on a new thread, so the pool
// grows on demand; a thread idle for a while ends, and at once when 64 are
// idle already.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::http {

class ThreadPool {
public:
    ThreadPool();
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs job on an idle pool thread, or on a new one. When neither can be
    // had (the process's thread budget is spent) the job is dropped and Post
    // returns false: a job never waits for a busy thread, which may stay busy
    // for as long as a slow client likes. The failure is logged once until a
    // thread starts again, and for 5 ms after it only idle threads are tried.
    [[nodiscard]] bool Post(std::function<void()> job);
    // Waits until every job has run and every thread has ended.
    void Join();
    // Threads alive now, busy or idle.
    size_t Threads() const;

private:
    struct State;
    // A new thread's life: its first job, then whatever is posted while it idles.
    static void Work(const std::shared_ptr<State>& state, std::function<void()> first);

    // Shared with the threads, which touch it until the moment they end.
    std::shared_ptr<State> state_;
};

}  // namespace platform::http
