// Deflates an archive's jobs on a small, bounded set of threads and delivers
// them strictly in the order they came, so the archive's bytes never depend
// on which thread ran which job. The caller counts as one of the workers: it
// deflates waiting jobs itself whenever it would otherwise wait, so one
// worker means no extra thread at all. Whichever thread finds the oldest job
// done delivers it and every done job after it, one thread at a time, so the
// archive keeps flowing while the caller waits for more input.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/zip/deflate_job.h"
#include "platform/zip/encoder.h"

namespace platform::zip {

class DeflatePipeline {
public:
    // Takes a done job to the archive; called by one thread at a time, in order.
    using Deliver = std::function<Status(const DeflateJob&)>;

    // `jobSize` is the most content one job holds.
    DeflatePipeline(int workers, size_t jobSize, EncoderFactory newEncoder, Deliver deliver);
    // Stops the threads: none outlives the pipeline.
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    // An empty job, reusing the memory of a delivered one.
    std::unique_ptr<DeflateJob> NewJob();
    // Queues a job (the threads start with the first) and returns once the
    // jobs in flight leave room: less content than 2 full jobs per worker and
    // fewer than 32 jobs per worker, so that small entries keep the workers
    // as busy as large ones with the same memory. A single worker takes one
    // job at a time, and thus deflates and delivers each as it comes.
    // Returns the first delivery failure, after which nothing more is delivered.
    Status Push(std::unique_ptr<DeflateJob> job);
    // Returns once every job is delivered, or the first delivery failure.
    Status Drain();
    // Joins the threads; jobs still waiting stay undelivered.
    void Stop();

private:
    struct Slot {
        std::unique_ptr<DeflateJob> job;
        bool done = false;
    };
    using Lock = std::unique_lock<std::mutex>;

    // Starts the workers beside the caller, as many as the process can have.
    void StartThreads();
    void Work();
    // Waits until `ready` holds, deflating or delivering meanwhile where it can.
    Status WaitHelping(Lock& lock, const std::function<bool()>& ready);
    bool HasRoom() const;
    // The oldest job that no one has started, marked started; null if none.
    Slot* TakeWaiting();
    // Runs a taken job outside the lock, then delivers what is ready.
    void RunTaken(Lock& lock, Slot& slot, Encoder& encoder);
    // Delivers the done jobs at the front, unless another thread does already.
    void DeliverReady(Lock& lock);
    Status Failed() const;
    Encoder& CallerEncoder();

    const int workers_;
    const size_t maxJobs_;     // in flight
    const size_t maxContent_;  // bytes of input in flight
    const size_t maxSpares_;
    EncoderFactory newEncoder_;
    Deliver deliver_;
    std::unique_ptr<Encoder> callerEncoder_;

    std::mutex mutex_;
    std::condition_variable workWaiting_;  // workers wait for jobs
    std::condition_variable progress_;     // the caller waits for jobs done and delivered
    std::deque<Slot> inFlight_;            // in the order pushed; its elements stay in place while others come and go
    size_t started_ = 0;                   // jobs are started in order: these are the first of inFlight_
    size_t contentInFlight_ = 0;
    bool delivering_ = false;
    std::optional<Error> error_;
    std::vector<std::unique_ptr<DeflateJob>> spare_;
    bool stopping_ = false;
    bool threadsStarted_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace platform::zip
