/*
 * Wraps a non-blocking eventfd whose counter is above zero while the signal is raised. Raise adds
 * one, and the read in Wait or Lower takes the whole count back to zero, so three raises end one
 * wait. A moved-from signal holds -1, which keeps the descriptor from being closed twice.
 */
#include "platform/sync/event_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/sync/readiness.h"

namespace platform::sync {

Result<EventSignal> EventSignal::Create() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return Fail("eventfd: " + ErrnoText(errno), ErrorKind::Exhausted);
    return EventSignal(fd);
}

EventSignal::EventSignal(EventSignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EventSignal& EventSignal::operator=(EventSignal&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

EventSignal::~EventSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void EventSignal::Raise() {
    uint64_t one = 1;
    // Fails only when the counter is full, and then it is raised already.
    (void)!::write(fd_, &one, sizeof one);
}

void EventSignal::Wait() {
    std::span<const int> fds(&fd_, 1);
    uint64_t count;
    while (::read(fd_, &count, sizeof count) < 0) {
        // False means the waiter refused, so the thread blocks in poll instead of spinning on the
        // read.
        if (!AwaitReadable(fds)) PollReadable(fds);
    }
}

void EventSignal::Lower() {
    uint64_t count;
    (void)!::read(fd_, &count, sizeof count);
}

}  // namespace platform::sync
