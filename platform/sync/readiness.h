// Waiting for descriptors to become readable without holding a thread where
// that can be had: a request's coroutine on its event loop suspends, and the
// loop resumes it once one of them is readable. Elsewhere the thread polls.
#pragma once

#include <span>

namespace platform::sync {

class ReadinessWaiter {
public:
    // Returns once one of fds is readable, has failed or is at its end, maybe
    // sooner (the caller looks again); false, at once, when the caller may
    // not wait at all.
    virtual bool AwaitReadable(std::span<const int> fds) = 0;

protected:
    ~ReadinessWaiter() = default;
};

// The calling thread's waiter from now on (null: none); returns the one before.
ReadinessWaiter* SetReadinessWaiter(ReadinessWaiter* waiter);

// The calling thread's waiter for the scope, the one before after it.
class ScopedReadinessWaiter {
public:
    explicit ScopedReadinessWaiter(ReadinessWaiter* waiter) : outer_(SetReadinessWaiter(waiter)) {}
    ~ScopedReadinessWaiter() { SetReadinessWaiter(outer_); }
    ScopedReadinessWaiter(const ScopedReadinessWaiter&) = delete;
    ScopedReadinessWaiter& operator=(const ScopedReadinessWaiter&) = delete;

private:
    ReadinessWaiter* outer_;
};

// Waits through the calling thread's waiter, or polls when it has none; as
// ReadinessWaiter::AwaitReadable.
bool AwaitReadable(std::span<const int> fds);

// Blocks the calling thread until one of fds is readable, has failed or is
// at its end.
void PollReadable(std::span<const int> fds);

}  // namespace platform::sync
