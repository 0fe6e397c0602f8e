// A thread for the platform's own helpers (copiers, the deadline timer): a
// small stack, and every signal blocked so that signals go to the threads
// that wait for them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <pthread.h>

#include "platform/io/error.h"

namespace platform::sync {

class BackgroundThread {
public:
    static constexpr size_t kDefaultStackSize = 256 * 1024;

    static Result<BackgroundThread> Start(std::function<void()> body, size_t stackSize = kDefaultStackSize);

    BackgroundThread() = default;
    BackgroundThread(BackgroundThread&& other) noexcept;
    BackgroundThread& operator=(BackgroundThread&& other) noexcept;
    ~BackgroundThread();  // joins a thread that is still joinable

    void Join();
    void Detach();

private:
    std::optional<pthread_t> thread_;
};

}  // namespace platform::sync
