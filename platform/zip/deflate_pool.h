// The threads that deflate the jobs of every archive the process writes: at
// most one per CPU it may run on, started as jobs come and ended after a
// while idle, each with an encoder of its own. An archive that waits for its
// client therefore holds its buffers, never a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/zip/encoder.h"

namespace platform::zip {

class DeflatePool {
public:
    using Task = std::function<void(Encoder&)>;

    DeflatePool(int maxThreads, EncoderFactory newEncoder,
                std::chrono::milliseconds idleTime = std::chrono::seconds(2));
    // Runs the tasks still queued, and waits for every thread to end.
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // Hybrid encoders, one thread per CPU of the affinity mask.
    static DeflatePool& Shared();

    // Queues task for a pool thread, starting one when every thread is busy
    // and the bound allows. A thread that cannot start (the process's thread
    // budget is spent) only leaves fewer; false when the pool has none at
    // all, and then the caller does the work itself.
    [[nodiscard]] bool Post(Task task);
    // An encoder like the threads', for a caller that does the work itself.
    std::unique_ptr<Encoder> NewEncoder() const { return newEncoder_(); }
    // Threads deflating now.
    int Busy();

private:
    void Work();

    const int maxThreads_;
    const EncoderFactory newEncoder_;
    const std::chrono::milliseconds idleTime_;

    std::mutex mutex_;
    std::condition_variable queued_;  // threads wait for tasks
    std::condition_variable ended_;   // the destructor waits for the threads
    std::deque<Task> tasks_;
    int threads_ = 0;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace platform::zip
