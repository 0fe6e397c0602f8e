// Ties one request's context to its client: once the handler has asked for
// the context and the request body has been read, the server's disconnect
// watcher cancels the context when the client goes away. Requests whose
// handler never looks at its context cost the watcher nothing.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/http/disconnect_watcher.h"
#include "platform/http/request.h"

namespace platform::http {

class ClientWatch final : public ContextObserver {
public:
    ClientWatch(DisconnectWatcher& watcher, int fd, sync::CancelFunc cancel);

    void ContextUsed() override;
    // The body has been read to its end; bytes of a next request already
    // received mean the client has not gone, and nothing is watched.
    void BodyConsumed(bool nextRequestReceived);
    // The handler has returned: the watch ends for good.
    void End();

private:
    void StartIfDue();

    DisconnectWatcher& watcher_;
    const int fd_;
    const sync::CancelFunc cancel_;
    std::atomic<bool> usedSeen_{false};
    std::mutex mutex_;
    bool used_ = false;
    bool consumed_ = false;
    bool nextRequestReceived_ = false;
    bool ended_ = false;
    std::optional<uint64_t> watch_;
};

}  // namespace platform::http
