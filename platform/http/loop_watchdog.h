// Looks at every event loop every couple of milliseconds and hands on a loop
// whose inline handler has been running since the previous look, so a
// handler busy computing (or waiting where no blocking point sees it) holds
// up the loop's other connections for a few milliseconds at most.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/event_loop.h"

namespace platform::http {

class LoopWatchdog {
public:
    explicit LoopWatchdog(std::vector<EventLoop*> loops);
    ~LoopWatchdog();
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;

private:
    void Run();

    const std::vector<EventLoop*> loops_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform::http
