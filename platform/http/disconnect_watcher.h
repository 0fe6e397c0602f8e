// Notices clients that go away while their handler runs, for all connections
// of a server on one thread: epoll waits on the watched sockets, and an
// end-of-stream or error runs the connection's callback (which cancels the
// request's context). Bytes of a next pipelined request end the watch quietly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/io/error.h"

namespace platform::http {

class DisconnectWatcher {
public:
    // Creates the epoll set and starts the watching thread.
    static Result<std::unique_ptr<DisconnectWatcher>> Start();
    ~DisconnectWatcher();
    DisconnectWatcher(const DisconnectWatcher&) = delete;
    DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;

    // Starts watching fd (whose request body has been read); onGone runs at
    // most once, on the watcher's thread. Returns the id for Unwatch.
    uint64_t Watch(int fd, std::function<void()> onGone);
    // Ends a watch; onGone does not start after it returns (the descriptor
    // may be closed then).
    void Unwatch(uint64_t id);

private:
    struct Watched {
        int fd;
        std::function<void()> onGone;
    };

    DisconnectWatcher(int epoll, int wakeup);
    void Run();
    void Check(uint64_t id);

    int epoll_;
    int wakeup_;  // eventfd that ends Run
    std::mutex mutex_;
    std::unordered_map<uint64_t, Watched> watched_;
    uint64_t nextId_ = 1;
    std::thread thread_;
};

}  // namespace platform::http
