#include "platform/http/client_watch.h"

namespace platform::http {

ClientWatch::ClientWatch(DisconnectWatcher& watcher, int fd, sync::CancelFunc cancel)
    : watcher_(watcher), fd_(fd), cancel_(std::move(cancel)) {}

void ClientWatch::ContextUsed() {
    if (usedSeen_.exchange(true)) return;
    std::lock_guard lock(mutex_);
    used_ = true;
    StartIfDue();
}

void ClientWatch::BodyConsumed(bool nextRequestReceived) {
    std::lock_guard lock(mutex_);
    consumed_ = true;
    nextRequestReceived_ = nextRequestReceived;
    StartIfDue();
}

void ClientWatch::End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (watch_) watcher_.Unwatch(*watch_);
    watch_.reset();
}

void ClientWatch::StartIfDue() {
    if (used_ && consumed_ && !nextRequestReceived_ && !ended_ && !watch_) watch_ = watcher_.Watch(fd_, cancel_);
}

}  // namespace platform::http
