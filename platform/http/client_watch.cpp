#include "platform/http/client_watch.h"

#include <sys/socket.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "platform/http/blocking_point.h"

namespace platform::http {

ClientWatch::ClientWatch(int fd) : fd_(fd) {}

const sync::ContextPtr& ClientWatch::Context() {
    bool mayWait = BeforeBlocking();
    keepsThread_.store(true, std::memory_order_release);
    const sync::ContextPtr& context = ContextOnLoop();
    if (!mayWait) {
        // The request cannot leave its loop (no thread to take the loop):
        // it is cancelled, so what it waits for ends at once instead of
        // holding up the loop's other connections, and its handler can tell
        // why.
        cancel_(Error("start thread: " + ErrnoText(EAGAIN), ErrorKind::Exhausted));
    }
    return context;
}

const sync::ContextPtr& ClientWatch::ContextOnLoop() {
    if (usedSeen_.load(std::memory_order_acquire)) return context_;
    std::unique_lock lock(mutex_);
    if (!used_) {
        auto [context, cancelWithCause] = sync::Context::WithCancelCause(sync::Context::Background());
        context_ = std::move(context);
        cancel_ = std::move(cancelWithCause);
        used_ = true;
        usedSeen_.store(true, std::memory_order_release);
        Check(lock);
    }
    return context_;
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
    std::unique_lock lock(mutex_);
    settled_ = true;
    if (!used_) return;
    // Outside the lock, as in Check; cancel_ no longer changes.
    lock.unlock();
    Cancel();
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
    Cancel();
}

void ClientWatch::Cancel() { cancel_(Error("context canceled", ErrorKind::Cancelled)); }

}  // namespace platform::http
