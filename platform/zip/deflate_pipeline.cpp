#include "platform/zip/deflate_pipeline.h"

#include <system_error>

namespace platform::zip {

namespace {

constexpr size_t kFullJobsPerWorker = 2;
constexpr size_t kJobsPerWorker = 32;

}  // namespace

DeflatePipeline::DeflatePipeline(int workers, size_t jobSize, EncoderFactory newEncoder, Deliver deliver)
    : workers_(workers < 1 ? 1 : workers),
      maxJobs_(workers_ == 1 ? 1 : kJobsPerWorker * static_cast<size_t>(workers_)),
      maxContent_(kFullJobsPerWorker * static_cast<size_t>(workers_) * jobSize),
      // Enough for the full jobs in flight and the one being cut; more would only hold memory.
      maxSpares_(workers_ == 1 ? 1 : kFullJobsPerWorker * static_cast<size_t>(workers_) + 1),
      newEncoder_(std::move(newEncoder)),
      deliver_(std::move(deliver)) {}

DeflatePipeline::~DeflatePipeline() { Stop(); }

std::unique_ptr<DeflateJob> DeflatePipeline::NewJob() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::make_unique<DeflateJob>();
    auto job = std::move(spare_.back());
    spare_.pop_back();
    return job;
}

Status DeflatePipeline::Push(std::unique_ptr<DeflateJob> job) {
    Lock lock(mutex_);
    contentInFlight_ += job->input.size();
    inFlight_.push_back(Slot{std::move(job)});
    if (!threadsStarted_ && !stopping_) StartThreads();
    workWaiting_.notify_one();
    return WaitHelping(lock, [this] { return HasRoom(); });
}

void DeflatePipeline::StartThreads() {
    threadsStarted_ = true;
    // The caller deflates whatever no worker takes, so a thread that cannot
    // start (the process's thread budget is spent) only means fewer workers:
    // the archive's bytes stay the same.
    try {
        for (int i = 1; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
}

bool DeflatePipeline::HasRoom() const { return inFlight_.size() < maxJobs_ && contentInFlight_ < maxContent_; }

Status DeflatePipeline::Drain() {
    Lock lock(mutex_);
    return WaitHelping(lock, [this] { return inFlight_.empty() && !delivering_; });
}

void DeflatePipeline::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workWaiting_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

Status DeflatePipeline::WaitHelping(Lock& lock, const std::function<bool()>& ready) {
    while (!ready()) {
        if (!delivering_ && !inFlight_.empty() && inFlight_.front().done) {
            DeliverReady(lock);
        } else if (Slot* slot = TakeWaiting()) {
            RunTaken(lock, *slot, CallerEncoder());
        } else {
            progress_.wait(lock);
        }
    }
    return Failed();
}

void DeflatePipeline::Work() {
    auto encoder = newEncoder_();
    Lock lock(mutex_);
    for (;;) {
        Slot* slot = nullptr;
        workWaiting_.wait(lock, [&] { return stopping_ || (slot = TakeWaiting()) != nullptr; });
        if (stopping_) return;
        RunTaken(lock, *slot, *encoder);
    }
}

DeflatePipeline::Slot* DeflatePipeline::TakeWaiting() {
    if (started_ == inFlight_.size()) return nullptr;
    return &inFlight_[started_++];
}

void DeflatePipeline::RunTaken(Lock& lock, Slot& slot, Encoder& encoder) {
    lock.unlock();
    slot.job->Run(encoder);
    lock.lock();
    slot.done = true;
    // Once stopping, the archive takes nothing more.
    if (!delivering_ && !stopping_) DeliverReady(lock);
    progress_.notify_all();
}

void DeflatePipeline::DeliverReady(Lock& lock) {
    delivering_ = true;
    while (!inFlight_.empty() && inFlight_.front().done) {
        auto job = std::move(inFlight_.front().job);
        inFlight_.pop_front();
        --started_;
        contentInFlight_ -= job->input.size();
        // After a failure jobs are only given back, so that waits still end.
        if (!error_) {
            lock.unlock();
            Status delivered = deliver_(*job);
            lock.lock();
            if (!delivered && !error_) error_ = delivered.error();
        }
        if (spare_.size() < maxSpares_) {
            job->Clear();
            spare_.push_back(std::move(job));
        }
    }
    delivering_ = false;
    progress_.notify_all();
}

Status DeflatePipeline::Failed() const {
    if (error_) return Fail(*error_);
    return {};
}

Encoder& DeflatePipeline::CallerEncoder() {
    if (!callerEncoder_) callerEncoder_ = newEncoder_();
    return *callerEncoder_;
}

}  // namespace platform::zip
