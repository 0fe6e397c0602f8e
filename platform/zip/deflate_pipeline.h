// Deflates an archive's jobs on the shared deflate pool and delivers them
// strictly in the order they came, so the archive's bytes never depend on
// which thread ran which job. Only the caller delivers, during Push and
// Drain (or DeliverDone): a pool thread never waits for the archive's sink, so a sink that
// takes its time (a slow client) holds the jobs in flight, never a thread.
// The caller waits for jobs through its readiness waiter, so a request's
// coroutine suspends on its loop meanwhile.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/sync/event_signal.h"
#include "platform/zip/deflate_job.h"
#include "platform/zip/deflate_pool.h"
#include "platform/zip/encoder.h"

namespace platform::zip {

class DeflatePipeline {
public:
    // Takes a done job to the archive; called on the caller, in order.
    using Deliver = std::function<Status(const DeflateJob&)>;

    // At most `workers` of the archive's jobs deflate at once, on the pool
    // (1: on the caller alone); `jobSize` is the most content one job holds.
    DeflatePipeline(int workers, size_t jobSize, DeflatePool& pool, Deliver deliver);
    // Jobs still in the pool are dropped: none touches the pipeline after it.
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    // Queues a job, delivers the done jobs at the front, and returns once
    // the jobs in flight leave room: less content than 2 full jobs per
    // worker and fewer than 32 jobs per worker, so that small entries keep
    // the workers as busy as large ones with the same memory. A single
    // worker is the caller: it deflates and delivers each job before Push
    // returns. Returns the first delivery failure, after which nothing more
    // is delivered.
    Status Push(std::unique_ptr<DeflateJob> job);
    // Returns once every job is delivered, or the first delivery failure.
    Status Drain();
    // Readable once the oldest job is done and can be delivered: a caller
    // that waits for something else (its input) can wait for this too, and
    // deliver what is done meanwhile (-1 when jobs are deflated on the caller).
    int ProgressFd() const;
    // Delivers the done jobs at the front without waiting; the first
    // delivery failure, as Push.
    Status DeliverDone();
    // Jobs not yet delivered stay undelivered.
    void Stop();

private:
    struct Shared;

    // Delivers what is done, then waits for jobs until `ready` holds.
    Status DeliverUntil(const std::function<bool()>& ready);

    const size_t maxJobs_;     // in flight
    const size_t maxContent_;  // bytes of input in flight
    Deliver deliver_;
    // Shared with the pool's tasks, which may hold it a little longer than
    // the pipeline lives.
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Encoder> callerEncoder_;  // when the pool has no thread
    size_t contentInFlight_ = 0;
    std::optional<Error> error_;
};

}  // namespace platform::zip
