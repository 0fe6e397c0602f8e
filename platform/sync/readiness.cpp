/*
 * Sends a wait for descriptors to the waiter set for the calling thread, or blocks that thread in
 * poll when none is set.
 */
#include "platform/sync/readiness.h"

#include <poll.h>

#include <cerrno>
#include <vector>

namespace platform::sync {
namespace {

thread_local ReadinessWaiter* tl_waiter = nullptr;

}  // namespace

ReadinessWaiter* SetReadinessWaiter(ReadinessWaiter* waiter) {
    ReadinessWaiter* before = tl_waiter;
    tl_waiter = waiter;
    return before;
}

bool AwaitReadable(std::span<const int> fds) {
    if (tl_waiter != nullptr) return tl_waiter->AwaitReadable(fds);
    PollReadable(fds);
    return true;
}

void PollReadable(std::span<const int> fds) {
    std::vector<pollfd> entries;
    entries.reserve(fds.size());
    for (int fd : fds) entries.push_back({fd, POLLIN, 0});
    // A signal handler can interrupt poll, which then starts again; other errors end the wait.
    while (::poll(entries.data(), entries.size(), -1) < 0 && errno == EINTR) {
    }
}

}  // namespace platform::sync
