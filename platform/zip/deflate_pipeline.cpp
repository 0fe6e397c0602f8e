#include "platform/zip/deflate_pipeline.h"

namespace platform::zip {

namespace {

constexpr size_t kFullJobsPerWorker = 2;
constexpr size_t kJobsPerWorker = 32;

size_t atLeastOne(int workers) { return workers < 1 ? 1 : static_cast<size_t>(workers); }

}  // namespace

// The jobs in flight, in the order pushed, and the pool's work on them.
// Jobs are started in order: the first `started` of `jobs` are taken or
// done. A slot stays in place while others come and go at the ends.
struct DeflatePipeline::Shared {
    struct Slot {
        std::unique_ptr<DeflateJob> job;
        bool done = false;
    };

    Shared(DeflatePool& threads, size_t share, std::optional<sync::EventSignal> signal)
        : pool(threads), workers(share), progress(std::move(signal)) {}

    size_t Unstarted() const { return jobs.size() - started; }

    // Posts tasks for waiting jobs, up to the archive's share of the pool.
    // Without a signal to wait for them by, the caller deflates every job.
    static void Dispatch(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock) {
        while (self->progress && !self->stopping && self->queued < self->Unstarted() &&
               self->queued + self->deflating < self->workers) {
            ++self->queued;
            lock.unlock();
            bool posted = self->pool.Post([self](Encoder& encoder) { RunNext(self, encoder); });
            lock.lock();
            if (!posted) {
                --self->queued;
                return;
            }
        }
    }

    // A pool task: deflates the oldest waiting job, if one is left.
    static void RunNext(const std::shared_ptr<Shared>& self, Encoder& encoder) {
        std::unique_lock lock(self->mutex);
        --self->queued;
        if (self->stopping || self->Unstarted() == 0) return;
        Slot& slot = self->jobs[self->started++];
        ++self->deflating;
        lock.unlock();
        slot.job->Run(encoder);
        lock.lock();
        slot.done = true;
        --self->deflating;
        Dispatch(self, lock);
        // Only the oldest job lets the caller deliver: the ones after it go
        // with it.
        if (&slot == &self->jobs.front()) self->progress->Raise();
    }

    DeflatePool& pool;
    const size_t workers;
    std::optional<sync::EventSignal> progress;  // raised when a job is done

    std::mutex mutex;
    std::deque<Slot> jobs;
    size_t started = 0;
    size_t queued = 0;     // tasks in the pool that have not begun
    size_t deflating = 0;  // tasks running a job
    bool stopping = false;
};

DeflatePipeline::DeflatePipeline(int workers, size_t jobSize, DeflatePool& pool, Deliver deliver)
    : maxJobs_(workers <= 1 ? 1 : kJobsPerWorker * atLeastOne(workers)),
      maxContent_(kFullJobsPerWorker * atLeastOne(workers) * jobSize),
      deliver_(std::move(deliver)) {
    // A single worker is the caller itself: a job deflated elsewhere would
    // only add two wake-ups to each one's wait. So is every worker when no
    // descriptor can be had for the signal.
    std::optional<sync::EventSignal> progress;
    if (workers > 1) {
        if (auto made = sync::EventSignal::Create()) progress = std::move(*made);
    }
    shared_ = std::make_shared<Shared>(pool, atLeastOne(workers), std::move(progress));
}

DeflatePipeline::~DeflatePipeline() { Stop(); }

Status DeflatePipeline::Push(std::unique_ptr<DeflateJob> job) {
    contentInFlight_ += job->input.size();
    {
        std::unique_lock lock(shared_->mutex);
        shared_->jobs.push_back(Shared::Slot{std::move(job)});
        Shared::Dispatch(shared_, lock);
    }
    return DeliverUntil([this] { return shared_->jobs.size() < maxJobs_ && contentInFlight_ < maxContent_; });
}

Status DeflatePipeline::Drain() {
    return DeliverUntil([this] { return shared_->jobs.empty(); });
}

int DeflatePipeline::ProgressFd() const { return shared_->progress ? shared_->progress->Fd() : -1; }

Status DeflatePipeline::DeliverDone() {
    if (shared_->progress) shared_->progress->Lower();
    return DeliverUntil([] { return true; });
}

void DeflatePipeline::Stop() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
}

// Called with nothing locked; `ready` is read under the lock.
Status DeflatePipeline::DeliverUntil(const std::function<bool()>& ready) {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        // The done jobs at the front leave, in order.
        while (!shared.jobs.empty() && shared.jobs.front().done) {
            auto job = std::move(shared.jobs.front().job);
            shared.jobs.pop_front();
            --shared.started;
            lock.unlock();
            contentInFlight_ -= job->inputSize;
            // After a failure jobs are only dropped, so that waits still end.
            if (!error_) {
                if (Status delivered = deliver_(*job); !delivered) error_ = delivered.error();
            }
            job.reset();
            lock.lock();
        }
        if (ready()) break;
        if (shared.Unstarted() > 0 && shared.queued + shared.deflating == 0) {
            // The pool has no thread for the archive: the caller deflates
            // the oldest waiting job itself.
            Shared::Slot& slot = shared.jobs[shared.started++];
            lock.unlock();
            if (!callerEncoder_) callerEncoder_ = shared.pool.NewEncoder();
            slot.job->Run(*callerEncoder_);
            lock.lock();
            slot.done = true;
            Shared::Dispatch(shared_, lock);
            continue;
        }
        lock.unlock();
        shared.progress->Wait();
        lock.lock();
    }
    if (error_) return Fail(*error_);
    return {};
}

}  // namespace platform::zip
