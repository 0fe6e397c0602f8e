#include "platform/zip/deflate_pool.h"

#include <malloc.h>

#include "platform/sync/background_thread.h"
#include "platform/sync/cpus.h"

namespace platform::zip {

DeflatePool::DeflatePool(int maxThreads, EncoderFactory newEncoder, std::chrono::milliseconds idleTime)
    : maxThreads_(maxThreads < 1 ? 1 : maxThreads), newEncoder_(std::move(newEncoder)), idleTime_(idleTime) {}

DeflatePool::~DeflatePool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    queued_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
}

DeflatePool& DeflatePool::Shared() {
    static DeflatePool pool(sync::UsableCpus(), NewHybridEncoder);
    return pool;
}

bool DeflatePool::Post(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() <= static_cast<size_t>(idle_)) {
        queued_.notify_one();
        return true;
    }
    if (threads_ < maxThreads_) {
        auto thread = sync::BackgroundThread::Start([this] { Work(); });
        if (thread) {
            thread->Detach();
            ++threads_;
        }
    }
    if (threads_ > 0) return true;
    tasks_.pop_back();
    return false;
}

int DeflatePool::Busy() {
    std::lock_guard lock(mutex_);
    return threads_ - idle_;
}

void DeflatePool::Work() {
    std::unique_ptr<Encoder> encoder = newEncoder_();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woken = queued_.wait_for(lock, idleTime_, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (!woken) break;
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task(*encoder);
        task = nullptr;
        lock.lock();
    }
    // Counted out without letting go of the lock: a task posted from now on
    // starts a thread of its own rather than wait for this one. The encoder
    // goes first, so none outlives the pool.
    encoder.reset();
    if (--threads_ > 0) return;
    ended_.notify_all();
    lock.unlock();
    // The pool is idle: the archives' buffers, made on one thread and freed
    // on another, leave the allocator's heaps with free pages it keeps
    // unless asked to give them back.
    ::malloc_trim(0);
}

}  // namespace platform::zip
