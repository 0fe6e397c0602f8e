// Makes one request's context when the handler first asks for it and ties it
// to the client: once the context exists and the request body has been
// read, end of stream or an error on the socket cancels the context. The connection's event loop reports
// each event on the socket while the request runs; the watch looks with a
// peek, so bytes of a next pipelined request stay where they are and end the
// watch quietly. Requests whose handler never looks at its context cost no
// look at all.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/http/request.h"

namespace platform::http {

class ClientWatch final : public ContextSource {
public:
    explicit ClientWatch(int fd);

    // Also hands the loop on: a handler that uses its context is about to wait.
    const sync::ContextPtr& Context() override;
    const sync::ContextPtr& ContextOnLoop() override;
    // Whether the handler has asked for its context by Context() (and so may
    // wait where the loop cannot see).
    bool KeepsThread() const { return keepsThread_.load(std::memory_order_acquire); }
    // The body has been read to its end; bytes of a next request already
    // received mean the client has not gone, and nothing is watched.
    void BodyConsumed(bool nextRequestReceived);
    // Something happened on the socket.
    void SocketEvent();
    // The handler has returned: the watch ends for good and the context, if
    // one was made, is cancelled.
    void End();

private:
    // Looks at the socket when the watch is due; cancels when the client is gone.
    void Check(std::unique_lock<std::mutex>& lock);
    // Ends the context as a gone client or an ended handler does.
    void Cancel();

    const int fd_;
    std::atomic<bool> usedSeen_{false};  // context_ is made and stays as it is
    std::atomic<bool> keepsThread_{false};
    std::mutex mutex_;
    sync::ContextPtr context_;
    std::function<void(const Error&)> cancel_;  // with the cause the context ends with
    bool used_ = false;
    bool consumed_ = false;
    bool settled_ = false;  // the client went, sent more, or the handler returned
};

}  // namespace platform::http
