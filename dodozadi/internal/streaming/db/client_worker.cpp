/*
 * Runs the calls on a driver client one at a time on a detached thread, while each caller waits on
 * the mutex and condition of its own queued call. Start counts and launches the thread, Serve
 * takes calls in queue order, and a call without run is the stop that destroys the client and ends
 * the loop. A process-wide count of running threads lets WaitForBackgroundClients block until it
 * falls to zero.
 */
#include "dodozadi/internal/streaming/db/client_worker.h"

#include <system_error>
#include <thread>

#include "dodozadi/internal/streaming/db/client.h"

namespace dodozadi::streaming::db {
namespace {

// Worker threads alive in the process. Never destroyed: a worker may still
// run while the process exits.
struct RunningWorkers {
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};

RunningWorkers& Running() {
    static auto* running = new RunningWorkers;
    return *running;
}

void CountWorker(int delta) {
    RunningWorkers& running = Running();
    std::lock_guard lock(running.mutex);
    running.count += delta;
    if (running.count == 0) running.none.notify_all();
}

}  // namespace

platform::Result<std::shared_ptr<ClientWorker>> ClientWorker::Start(mongoc_client_t* client) {
    auto worker = std::make_shared<ClientWorker>(client);
    // Counted before the thread starts: if the thread counted itself, a WaitForBackgroundClients
    // right after Start could still see 0 and return too early.
    CountWorker(+1);
    try {
        // The lambda's copy of the shared pointer keeps the worker, its queue and its mutex alive
        // after the caller has dropped its own.
        std::thread([worker] { worker->Serve(); }).detach();
    } catch (const std::system_error& error) {
        CountWorker(-1);
        mongoc_client_destroy(client);
        return platform::Fail(std::string("start client thread: ") + error.what());
    }
    return worker;
}

void ClientWorker::Stop(const platform::sync::ContextPtr& ctx) {
    auto stop = std::make_shared<PendingCall>();
    Enqueue(stop);
    if (ctx) Await(ctx, *stop);
}

void ClientWorker::Enqueue(std::shared_ptr<PendingCall> call) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(call));
    queued_.notify_one();
}

bool ClientWorker::Await(const platform::sync::ContextPtr& ctx, PendingCall& call) {
    uint64_t callback = ctx->OnDone([&call] {
        std::lock_guard lock(call.mutex);
        call.contextEnded = true;
        call.changed.notify_all();
    });
    bool finished;
    {
        std::unique_lock lock(call.mutex);
        // A flag set before this wait begins is seen by the predicate, so no wake-up is lost. When
        // both are set, finished wins and the caller gets its result.
        call.changed.wait(lock, [&] { return call.finished || call.contextEnded; });
        finished = call.finished;
        call.abandoned = !finished;
    }
    ctx->RemoveCallback(callback);
    return finished;
}

void ClientWorker::Serve() {
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::unique_lock lock(queueMutex_);
            queued_.wait(lock, [this] { return !queue_.empty(); });
            call = std::move(queue_.front());
            queue_.pop_front();
        }
        bool stop = !call->run;
        if (stop) {
            mongoc_client_destroy(client_);
            client_ = nullptr;
        } else {
            bool abandoned;
            {
                std::lock_guard lock(call->mutex);
                abandoned = call->abandoned;
            }
            // Runs with no lock held, so during a slow driver call others can still queue work and
            // the waiting caller can still give up.
            if (!abandoned) call->run(client_);
        }
        {
            std::lock_guard lock(call->mutex);
            call->finished = true;
            call->changed.notify_all();
        }
        // A call queued behind the stop is never taken, so the stop has to be the last one queued.
        if (stop) break;
    }
    CountWorker(-1);
}

void WaitForBackgroundClients() {
    RunningWorkers& running = Running();
    std::unique_lock lock(running.mutex);
    running.none.wait(lock, [&] { return running.count == 0; });
}

}  // namespace dodozadi::streaming::db
