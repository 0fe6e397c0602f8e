#include "platform/http/client_watch.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/http/blocking_point.h"

namespace platform::http {

ClientWatch::ClientWatch(int fd, sync::CancelFunc cancel) : fd_(fd), cancel_(std::move(cancel)) {}

void ClientWatch::ContextUsed() {
    BeforeBlocking();
    if (usedSeen_.exchange(true)) return;
    std::unique_lock lock(mutex_);
    used_ = true;
    Check(lock);
}

void ClientWatch::BodyConsumed(bool nextRequestReceived) {
    std::unique_lock lock(mutex_);
    consumed_ = true;
    if (nextRequestReceived) settled_ = true;
    Check(lock);
}

void ClientWatch::SocketEvent() {
    std::unique_lock lock(mutex_);
    Check(lock);
}

void ClientWatch::End() {
    std::lock_guard lock(mutex_);
    settled_ = true;
}

void ClientWatch::Check(std::unique_lock<std::mutex>& lock) {
    if (!used_ || !consumed_ || settled_) return;
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    settled_ = true;
    if (n > 0) return;  // a next request
    // Outside the lock: what the cancellation runs may use the context again.
    lock.unlock();
    cancel_();
}

}  // namespace platform::http
