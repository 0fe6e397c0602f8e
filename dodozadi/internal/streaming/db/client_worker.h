// The thread that owns one driver client and runs its calls. The driver cannot
// cancel a call, so a caller whose context ends stops waiting at once and the
// call runs to its end here; once stopped, the thread destroys the client and
// ends. Every driver call is bounded by the client's time-outs (server
// selection when no server answers, the socket time-out when one stops
// answering), so a thread outlives its caller by at most that long.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <mongoc/mongoc.h>

#include "platform/io/error.h"
#include "platform/sync/context.h"

namespace dodozadi::streaming::db {

class ClientWorker : public std::enable_shared_from_this<ClientWorker> {
public:
    // Takes ownership of client (destroyed at once if no thread can start).
    static platform::Result<std::shared_ptr<ClientWorker>> Start(mongoc_client_t* client);

    explicit ClientWorker(mongoc_client_t* client) : client_(client) {}
    ClientWorker(const ClientWorker&) = delete;
    ClientWorker& operator=(const ClientWorker&) = delete;

    // Runs work with the client after the calls queued before it and returns
    // its result, or ctx's error as soon as ctx ends first. R is a Result or Status.
    template <typename R>
    R Call(const platform::sync::ContextPtr& ctx, std::function<R(mongoc_client_t*)> work) {
        if (auto err = ctx->Err()) return std::unexpected(*err);
        auto outcome = std::make_shared<std::optional<R>>();
        auto call = std::make_shared<PendingCall>();
        call->run = [work = std::move(work), outcome](mongoc_client_t* client) { *outcome = work(client); };
        Enqueue(call);
        if (!Await(ctx, *call)) return std::unexpected(*ctx->Err());
        return std::move(**outcome);
    }

    // Destroys the client after the calls queued before, which ends the thread.
    // Waits for that until ctx ends; a null ctx does not wait.
    void Stop(const platform::sync::ContextPtr& ctx);

private:
    // One queued call; the stop has no run.
    struct PendingCall {
        std::function<void(mongoc_client_t*)> run;
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        bool contextEnded = false;
        bool abandoned = false;  // the caller stopped waiting: skip it if not begun
    };

    void Enqueue(std::shared_ptr<PendingCall> call);
    // True when the call finished; false when ctx ended first (the call is then abandoned).
    static bool Await(const platform::sync::ContextPtr& ctx, PendingCall& call);
    void Serve();

    mongoc_client_t* client_;
    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<PendingCall>> queue_;
};

}  // namespace dodozadi::streaming::db
