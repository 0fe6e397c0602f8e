/*
 * Keeps the set of open descriptors and the closed flag under one mutex, so Add either gets in
 * before Close walks the set or is refused.
 */
#include "platform/http/connection_registry.h"

#include <sys/socket.h>

namespace platform::http {

bool ConnectionRegistry::Add(int fd) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    open_.insert(fd);
    return true;
}

void ConnectionRegistry::Remove(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    if (open_.empty()) empty_.notify_all();
}

size_t ConnectionRegistry::Count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

void ConnectionRegistry::Close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // Waiting releases the mutex, which lets Remove erase descriptors; with none open it returns
    // at once.
    empty_.wait(lock, [&] { return open_.empty(); });
}

}  // namespace platform::http
