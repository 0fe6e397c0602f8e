// Cancellation contexts: a tree of cancellable scopes. Cancelling a context
// cancels every context derived from it; a deadline cancels it by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/io/error.h"

namespace platform::sync {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

class Context {
public:
    virtual ~Context() = default;

    // Never cancelled.
    static ContextPtr Background();
    // Derived context and the function that cancels it (safe to call many times).
    static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
    // As WithCancel, with a cancel function that gives the cause as the
    // context's error.
    static std::pair<ContextPtr, std::function<void(const Error&)>> WithCancelCause(const ContextPtr& parent);
    // Cancelled with DeadlineExceeded ("context deadline exceeded") when the time comes.
    static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, std::chrono::nanoseconds timeout);

    // No error while live; Cancelled ("context canceled") or DeadlineExceeded once done.
    virtual std::optional<Error> Err() const = 0;
    bool Done() const { return Err().has_value(); }
    // Blocks until done.
    virtual void Wait() const = 0;
    // Blocks until done or the timeout passes; true when done.
    virtual bool WaitFor(std::chrono::nanoseconds timeout) const = 0;
    // Time point of the deadline, when there is one (the earliest on the chain).
    virtual std::optional<std::chrono::steady_clock::time_point> Deadline() const = 0;

    // Runs fn once when the context is done (at once, on this thread, if it is
    // done already). Returns an id for RemoveCallback; fn runs on the thread that
    // cancels, so it must be short and must not block.
    virtual uint64_t OnDone(std::function<void()> fn) = 0;
    // Forgets a callback; after it returns the callback is not running and will not run.
    virtual void RemoveCallback(uint64_t id) = 0;
};

}  // namespace platform::sync
