// A flag one thread raises and another waits for through the readiness
// waiter (platform/sync/readiness.h), so that a request waiting for work done
// on another thread suspends on its loop rather than holding a thread.
// Raises before a wait are not lost; several raise it once.
#pragma once

#include "platform/io/error.h"

namespace platform::sync {

class EventSignal {
public:
    static Result<EventSignal> Create();

    EventSignal(EventSignal&& other) noexcept;
    EventSignal& operator=(EventSignal&& other) noexcept;
    ~EventSignal();

    // Any thread.
    void Raise();
    // Returns once raised since it was last lowered, and lowers it again.
    // Where the caller may not wait through its waiter, the thread blocks.
    void Wait();
    // Lowers it without waiting.
    void Lower();
    // Readable while raised, for a caller that waits for it among others.
    int Fd() const { return fd_; }

private:
    explicit EventSignal(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace platform::sync
