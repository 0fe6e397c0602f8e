// Calls that block where no event loop can see (a database driver's) made
// without blocking the caller's loop.
#pragma once

#include <functional>

#include "platform/io/error.h"

namespace platform::sync {

// Runs call on a thread of its own while the caller waits for it through its
// readiness waiter: a request's coroutine suspends on its loop meanwhile, so
// the call costs a thread only while it runs. Fails without running call
// when no thread or descriptor can be had.
Status CallOnHelperThread(const std::function<void()>& call);

}  // namespace platform::sync
