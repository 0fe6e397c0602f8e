/*
 * A single thread blocks in epoll_wait and shares the epoll set and a mutex-guarded map with the
 * threads that call Watch and Unwatch. Events carry an id, not a pointer, so one that arrives
 * after its watch was erased finds no entry and is dropped. Destruction wakes the thread through
 * the eventfd and joins it before closing either descriptor.
 */
#include "platform/http/disconnect_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::http {

namespace {

// Watch ids start at 1, so 0 is free to mark the eventfd.
constexpr uint64_t kWakeupId = 0;
// One-shot, because Check leaves bytes unread and a level-triggered watch would report them again
// and again.
constexpr uint32_t kWatchEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

}  // namespace

Result<std::unique_ptr<DisconnectWatcher>> DisconnectWatcher::Start() {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return Fail("http: epoll_create1: " + ErrnoText(errno));
    int wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup < 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        ::close(epoll);
        return Fail("http: eventfd: " + ErrnoText(error));
    }
    return std::unique_ptr<DisconnectWatcher>(new DisconnectWatcher(epoll, wakeup));
}

DisconnectWatcher::DisconnectWatcher(int epoll, int wakeup) : epoll_(epoll), wakeup_(wakeup) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeupId;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &event);
    thread_ = std::thread([this] { Run(); });
}

DisconnectWatcher::~DisconnectWatcher() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeup_, &one, sizeof one);
    thread_.join();
    ::close(wakeup_);
    ::close(epoll_);
}

uint64_t DisconnectWatcher::Watch(int fd, std::function<void()> onGone) {
    std::lock_guard lock(mutex_);
    uint64_t id = nextId_++;
    watched_.emplace(id, Watched{fd, std::move(onGone)});
    epoll_event event{};
    event.events = kWatchEvents;
    event.data.u64 = id;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    return id;
}

void DisconnectWatcher::Unwatch(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = watched_.find(id);
    if (it == watched_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    watched_.erase(it);
}

void DisconnectWatcher::Run() {
    epoll_event events[64];
    for (;;) {
        int count = ::epoll_wait(epoll_, events, 64, -1);
        // An interrupted wait leaves count at -1, so the loop below is skipped and the wait
        // repeats.
        if (count < 0 && errno != EINTR) return;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakeupId) return;
            Check(events[i].data.u64);
        }
    }
}

// Looks at a socket that became readable or hung up, without taking bytes.
void DisconnectWatcher::Check(uint64_t id) {
    std::unique_lock lock(mutex_);
    auto it = watched_.find(id);
    if (it == watched_.end()) return;
    char byte;
    ssize_t n = ::recv(it->second.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;  // a next request: the one-shot watch stays disarmed
    // Neither data nor an end: the event used up the one-shot watch, so it must be armed again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        epoll_event event{};
        event.events = kWatchEvents;
        event.data.u64 = id;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.fd, &event);
        return;
    }
    auto onGone = std::move(it->second.onGone);
    // A moved-from function's state is unspecified; clearing it keeps the callback from running
    // twice.
    it->second.onGone = nullptr;
    // Outside the lock, so what it runs may watch or unwatch in turn.
    lock.unlock();
    if (onGone) onGone();
}

}  // namespace platform::http
