#include "platform/http/thread_pool.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <chrono>

#include "platform/io/error.h"
#include "platform/log/line_logger.h"

namespace platform::http {

namespace {

// Handlers block in system calls; they need little stack, and untouched
// stack costs no memory.
constexpr size_t kThreadStack = 512 << 10;
constexpr std::chrono::seconds kIdleLifetime{2};
// Idle threads beyond these end at once: after a burst of handlers that left
// their loops, the threads they held go back to the process's thread budget,
// which child processes' copiers and deflate workers draw on too.
constexpr size_t kMaxIdle = 64;
// After a thread failed to start, no new one is tried for this long.
constexpr std::chrono::milliseconds kStartRetryDelay{5};

}  // namespace

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable allEnded;
    std::deque<std::function<void()>> jobs;
    size_t threads = 0;
    size_t idle = 0;
    bool joining = false;
    std::atomic<bool> failing{false};  // the last start failed
    std::chrono::steady_clock::time_point nextStartTry;
};

ThreadPool::ThreadPool() : state_(std::make_shared<State>()) {}

ThreadPool::~ThreadPool() { Join(); }

bool ThreadPool::Post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        // Queued only where an idle thread is sure to take it.
        if (state_->idle > state_->jobs.size()) {
            state_->jobs.push_back(std::move(job));
            state_->work.notify_one();
            return true;
        }
        // While starts fail, every inline handler's flush would ask again:
        // the next try waits a moment instead.
        if (std::chrono::steady_clock::now() < state_->nextStartTry) return false;
        ++state_->threads;
    }
    struct Start {
        std::shared_ptr<State> state;
        std::function<void()> first;
    };
    auto* start = new Start{state_, std::move(job)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<Start> owned(static_cast<Start*>(argument));
            Work(owned->state, std::move(owned->first));
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attributes);
    if (error == 0) {
        state_->failing.store(false, std::memory_order_relaxed);
        return true;
    }
    delete start;
    // Once per run of failures: while the budget is spent every request that
    // needs a thread meets it, and the log would repeat itself.
    if (!state_->failing.exchange(true, std::memory_order_relaxed))
        log::StandardError().Print("http: cannot start a thread: " + ErrnoText(error));
    std::lock_guard lock(state_->mutex);
    state_->nextStartTry = std::chrono::steady_clock::now() + kStartRetryDelay;
    if (--state_->threads == 0) state_->allEnded.notify_all();
    return false;
}

void ThreadPool::Work(const std::shared_ptr<State>& state, std::function<void()> first) {
    first();
    first = nullptr;
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->jobs.empty()) {
            if (state->idle >= kMaxIdle) break;
            ++state->idle;
            bool woken =
                state->work.wait_for(lock, kIdleLifetime, [&] { return !state->jobs.empty() || state->joining; });
            --state->idle;
            if (!woken || state->jobs.empty()) break;
        }
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    if (--state->threads == 0) state->allEnded.notify_all();
    lock.unlock();
    // The memory the thread's allocations left free stays with its malloc
    // arena, which no thread may use for a long while: give it back, so
    // resident memory follows the load down after a burst of threads. (The
    // sanitizers bring allocators of their own, which glibc's trim must not
    // walk.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::malloc_trim(0);
#endif
}

size_t ThreadPool::Threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

void ThreadPool::Join() {
    std::unique_lock lock(state_->mutex);
    state_->joining = true;
    state_->work.notify_all();
    state_->allEnded.wait(lock, [&] { return state_->threads == 0; });
    state_->joining = false;
}

}  // namespace platform::http
