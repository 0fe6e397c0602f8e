// The open connections of a server, so that closing the server can shut them
// all down and wait until the last one has ended.
#pragma once

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace platform::http {

class ConnectionRegistry {
public:
    // False once the registry is closed: the connection is not to be served.
    bool Add(int fd);
    // Before the descriptor is closed, so Close never shuts down a reused one.
    void Remove(int fd);
    // Refuses new connections, shuts the open ones down and waits until they
    // have all been removed.
    void Close();
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable empty_;
    std::unordered_set<int> open_;
    bool closed_ = false;
};

}  // namespace platform::http
