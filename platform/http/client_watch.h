// Ties one request's context to its client: once the handler has asked for
// the context and the request body has been read, end of stream or an error
// on the socket cancels the context. The connection's event loop reports
// each event on the socket while the request runs; the watch looks with a
// peek, so bytes of a next pipelined request stay where they are and end the
// watch quietly. Requests whose handler never looks at its context cost no
// look at all.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/http/request.h"

namespace platform::http {

class ClientWatch final : public ContextObserver {
public:
    ClientWatch(int fd, sync::CancelFunc cancel);

    // Also hands the loop on: a handler that uses its context is about to wait.
    void ContextUsed() override;
    // The body has been read to its end; bytes of a next request already
    // received mean the client has not gone, and nothing is watched.
    void BodyConsumed(bool nextRequestReceived);
    // Something happened on the socket.
    void SocketEvent();
    // The handler has returned: the watch ends for good.
    void End();

private:
    // Looks at the socket when the watch is due; cancels when the client is gone.
    void Check(std::unique_lock<std::mutex>& lock);

    const int fd_;
    const sync::CancelFunc cancel_;
    std::atomic<bool> usedSeen_{false};
    std::mutex mutex_;
    bool used_ = false;
    bool consumed_ = false;
    bool settled_ = false;  // the client went, sent more, or the handler returned
};

}  // namespace platform::http
