// Counter of work in progress: Add, Done, and Wait until it is zero.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform::sync {

class WaitGroup {
public:
    void Add(int delta);
    void Done() { Add(-1); }
    void Wait();
    int Count();

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int count_ = 0;
};

}  // namespace platform::sync
