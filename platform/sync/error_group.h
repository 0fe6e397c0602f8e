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
    void Go(std::function<Status()> fn);
    // Waits for every function, cancels the context, returns the first error.
    std::optional<Error> Wait();

private:
    ContextPtr context_;
    CancelFunc cancel_;
    std::mutex mutex_;
    std::optional<Error> first_;
    std::vector<std::thread> threads_;
};

}  // namespace platform::sync
