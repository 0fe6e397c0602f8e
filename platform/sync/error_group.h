// Runs functions side by side on threads of their own, keeps the first error
// and cancels the group's context when it comes.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/io/error.h"
#include "platform/sync/context.h"

namespace platform::sync {

class ErrorGroup {
public:
    // The group's context is derived from parent.
    explicit ErrorGroup(const ContextPtr& parent);
    ~ErrorGroup();  // waits for every function

    const ContextPtr& Context() const { return context_; }
    // Runs fn on a thread of its own. When no thread can be started, fn is
    // not run and the failure is returned and counts as the group's error,
    // as if fn had failed at once.
    Status Go(std::function<Status()> fn);
    // Waits for every function, cancels the context, returns the first error.
    std::optional<Error> Wait();

private:
    void Record(const Status& status);

    ContextPtr context_;
    CancelFunc cancel_;
    std::mutex mutex_;
    std::optional<Error> first_;
    std::vector<std::thread> threads_;
};

}  // namespace platform::sync
