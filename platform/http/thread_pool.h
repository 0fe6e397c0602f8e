// Threads for event loops and for handlers that left their loop: a job runs
// on an idle thread when there is one, else on a new thread, so the pool
// grows on demand; a thread idle for a while ends.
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

    // Runs job on a pool thread. When no thread can be started the failure
    // is logged and the job waits for a busy thread to come free.
    void Post(std::function<void()> job);
    // Waits until every job has run and every thread has ended.
    void Join();

private:
    struct State;
    static void Work(const std::shared_ptr<State>& state);

    // Shared with the threads, which touch it until the moment they end.
    std::shared_ptr<State> state_;
};

}  // namespace platform::http
