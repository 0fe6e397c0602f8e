#include "platform/http/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <thread>

#include "platform/http/blocking_point.h"
#include "platform/http/connection.h"

namespace platform::http {

namespace {

constexpr size_t kScratchSize = 64 << 10;
constexpr uint64_t kInHandler = 1;
// A pipe's events carry its connection with the lowest bit set (connections
// are aligned), to tell them from the socket's.
constexpr uint64_t kPipeTag = 1;
// How often the owner looks for requests that have waited since its last
// look, to give back their stacks' unused pages.
constexpr std::chrono::seconds kSweepInterval{1};
constexpr int kGenerationShift = 32;
constexpr uint64_t kGenerationMask = ~uint64_t{0} << kGenerationShift;

uint64_t Generation(uint64_t word) { return word >> kGenerationShift; }
uint64_t FirstWordOf(uint64_t generation) { return generation << kGenerationShift; }

// The loop the calling thread owns (or owned until someone else took it) and
// the generation it owns it in.
thread_local EventLoop* tl_loop = nullptr;
thread_local uint64_t tl_generation = 0;

// Every loop of the process, for AwaitAnswers.
std::mutex& LoopsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<EventLoop*>& Loops() {
    static std::vector<EventLoop*> loops;
    return loops;
}

}  // namespace

bool BeforeBlocking() { return EventLoop::HandOffCallers(); }

Result<std::unique_ptr<EventLoop>> EventLoop::Create(ThreadPool& pool) {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return Fail("http: epoll_create1: " + ErrnoText(errno));
    int wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeup < 0) {
        int error = errno;
        ::close(epoll);
        return Fail("http: eventfd: " + ErrnoText(error));
    }
    return std::unique_ptr<EventLoop>(new EventLoop(pool, epoll, wakeup));
}

EventLoop::EventLoop(ThreadPool& pool, int epoll, int wakeup)
    : pool_(pool),
      epoll_(epoll),
      wakeup_(wakeup),
      scratchMemory_(new char[kScratchSize]),
      scratch_(scratchMemory_.get(), kScratchSize) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.ptr = nullptr;  // the wake-up
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeup_, &event);
    std::lock_guard lock(LoopsMutex());
    Loops().push_back(this);
}

EventLoop::~EventLoop() {
    {
        std::lock_guard lock(LoopsMutex());
        std::erase(Loops(), this);
    }
    ::close(wakeup_);
    ::close(epoll_);
}

Status EventLoop::Start() {
    if (!pool_.Post([this, generation = Generation(owner_.load())] { Run(generation); }))
        return Fail("http: cannot start an event loop: " + ErrnoText(EAGAIN));
    return {};
}

void EventLoop::Stop() {
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeup_, &one, sizeof one);
}

void EventLoop::Adopt(Connection* connection) { Post(connection, Arrival::New); }

void EventLoop::Resume(Connection* connection) { Post(connection, Arrival::Resumed); }

void EventLoop::Park(Connection* connection) {
    EndedElsewhere();
    Post(connection, Arrival::Parked);
}

void EventLoop::Post(Connection* connection, Arrival arrival) {
    {
        std::lock_guard lock(incomingMutex_);
        incoming_.push_back({connection, arrival});
    }
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeup_, &one, sizeof one);
}

void EventLoop::Run(uint64_t generation) {
    tl_loop = this;
    tl_generation = generation;
    waitingForEvents_.store(false, std::memory_order_relaxed);
    log::HoldEntriesIn(&heldEntries_);
    TakeIncoming();
    while (CallerOwns() && !stopping_.load(std::memory_order_relaxed)) {
        if (next_ == count_) {
            SendRound();
            next_ = count_ = 0;
            waitingForEvents_.store(true, std::memory_order_release);
            int count = ::epoll_wait(epoll_, events_, kBatch, NextTimeout());
            waitingForEvents_.store(false, std::memory_order_relaxed);
            if (count < 0 && errno != EINTR) break;
            count_ = std::max(count, 0);
            if (!lingering_.empty()) ExpireLingering();
            if (!waiting_.empty()) SweepWaiting();
            continue;
        }
        Dispatch(events_[next_++]);
        // A long batch sends what it holds on the way, so the first
        // answers do not wait for the last handlers. (A handler may have
        // given the loop away meanwhile; then its state is another's.)
        if (CallerOwns() && ++dispatchedSinceSend_ == kEventsPerSend) SendRound();
    }
    if (tl_loop == this && CallerOwns()) {  // stopped
        SendRound();
        waitingForEvents_.store(true, std::memory_order_release);
        owner_.store(FirstWordOf(generation + 1));
    }
    tl_loop = nullptr;
    LeaveOwnership();
}

void EventLoop::SendRound() {
    dispatchedSinceSend_ = 0;
    heldEntries_.Flush();
    for (Connection* connection : unsent_)
        if (auto output = connection->TakeDeferredOutput(); !output.empty())
            sender_.Add(connection->Fd(), output, connection);
    unsent_.clear();
    sender_.Send(
        [](void* connection, ssize_t result) { static_cast<Connection*>(connection)->DeferredOutputSent(result); });
    batchesSent_.fetch_add(1, std::memory_order_release);
}

bool EventLoop::WatchSocket(Connection* connection, int operation, bool writable) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (writable ? uint32_t{EPOLLOUT} : 0);
    event.data.ptr = connection;
    return ::epoll_ctl(epoll_, operation, connection->Fd(), &event) == 0;
}

void EventLoop::Rearm(Connection* connection) {
    assert(CallerOwns());
    WatchSocket(connection, EPOLL_CTL_MOD, false);
}

bool EventLoop::WatchWritable(Connection* connection, bool watch) {
    assert(CallerOwns());
    if (!WatchSocket(connection, EPOLL_CTL_MOD, watch)) return false;
    writableWatched_.fetch_add(watch ? 1 : -1, std::memory_order_release);
    return true;
}

bool EventLoop::WatchPipe(Connection* connection, int fd) {
    assert(CallerOwns());
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = reinterpret_cast<uint64_t>(connection) | kPipeTag;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventLoop::UnwatchPipe(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

void EventLoop::AwaitAnswers() {
    auto pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); };
    std::lock_guard lock(LoopsMutex());
    for (EventLoop* loop : Loops()) {
        // An answer deferred before this call leaves at the end of the round
        // under way, which the owner finishes before it waits for events. A
        // request whose handler was still running inline then has ended, or
        // its thread was handed away from and is counted below.
        uint64_t batches = loop->batchesSent_.load(std::memory_order_acquire);
        while (!loop->waitingForEvents_.load(std::memory_order_acquire) &&
               loop->batchesSent_.load(std::memory_order_acquire) == batches)
            pause();
        while (loop->elsewhere_.load(std::memory_order_acquire) > 0 ||
               loop->writableWatched_.load(std::memory_order_acquire) > 0)
            pause();
    }
}

void EventLoop::LeaveOwnership() {
    log::FlushHeldEntries();
    log::HoldEntriesIn(nullptr);
}

void EventLoop::Dispatch(const epoll_event& event) {
    if (event.data.ptr == nullptr) {
        uint64_t value;
        [[maybe_unused]] auto drained = ::read(wakeup_, &value, sizeof value);
        TakeIncoming();
        return;
    }
    if (event.data.ptr == this) return;  // an event of a connection closed since
    if (event.data.u64 & kPipeTag) {
        reinterpret_cast<Connection*>(event.data.u64 & ~kPipeTag)->OnPipeReady();
        return;
    }
    static_cast<Connection*>(event.data.ptr)->OnEvent(event.events);
}

void EventLoop::TakeIncoming() {
    // One at a time: when a handler blocks, the rest stay queued for the
    // loop's next owner, which looks at the queue first.
    while (CallerOwns()) {
        Incoming next{};
        {
            std::lock_guard lock(incomingMutex_);
            if (incoming_.empty()) return;
            next = incoming_.front();
            incoming_.pop_front();
        }
        if (next.arrival == Arrival::Resumed) {
            next.connection->OnResumed();
            continue;
        }
        if (next.arrival == Arrival::Parked) {
            next.connection->OnParked();
            continue;
        }
        if (next.arrival == Arrival::Yielded) {
            next.connection->OnYielded();
            continue;
        }
        // Bytes that came before the connection joined the set are reported
        // by the next wait all the same. A connection the set has no room
        // for is closed, not left unserved.
        if (!WatchSocket(next.connection, EPOLL_CTL_ADD, false)) delete next.connection;
    }
}

void EventLoop::Close(Connection* connection) {
    assert(CallerOwns());
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->Fd(), nullptr);
    if (connection->WritableWatched()) writableWatched_.fetch_sub(1, std::memory_order_release);
    for (int i = next_; i < count_; ++i)
        if ((events_[i].data.u64 & ~kPipeTag) == reinterpret_cast<uint64_t>(connection)) events_[i].data.ptr = this;
    if (auto position = connection->LingerPosition()) lingering_.erase(*position);
    if (connection->QueuedToSend()) std::erase(unsent_, connection);
    delete connection;
}

EventLoop::LingerList::iterator EventLoop::AddLingering(Connection* connection) {
    assert(CallerOwns());
    return lingering_.insert(lingering_.end(), connection);
}

int EventLoop::NextTimeout() {
    if (lingering_.empty() && waiting_.empty()) return -1;
    auto deadline = Clock::time_point::max();
    if (!lingering_.empty()) deadline = lingering_.front()->LingerDeadline();
    if (!waiting_.empty()) deadline = std::min(deadline, nextSweep_);
    auto left = deadline - Clock::now();
    return static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void EventLoop::SweepWaiting() {
    auto now = Clock::now();
    if (now < nextSweep_) return;
    nextSweep_ = now + kSweepInterval;
    ++sweeps_;
    // Suspended before the previous sweep: waiting for a second at least.
    for (const Waiting& waiting : waiting_)
        if (waiting.since + 1 < sweeps_) waiting.coroutine->ReleaseUnusedStack();
}

void EventLoop::ExpireLingering() {
    auto now = Clock::now();
    while (!lingering_.empty() && lingering_.front()->LingerDeadline() <= now) Close(lingering_.front());
}

void EventLoop::EnterHandler() {
    assert(CallerOwns());
    // The count of handlers wraps within the low half, so it never touches
    // the generation.
    uint64_t word = owner_.load(std::memory_order_relaxed);
    uint64_t count = (word + 2) & ~kGenerationMask & ~kInHandler;
    owner_.store((word & kGenerationMask) | count | kInHandler, std::memory_order_release);
}

bool EventLoop::LeaveHandler() {
    uint64_t word = owner_.load(std::memory_order_relaxed);
    if (Generation(word) == tl_generation && (word & kInHandler) &&
        owner_.compare_exchange_strong(word, word & ~kInHandler, std::memory_order_acq_rel))
        return true;
    tl_loop = nullptr;
    LeaveOwnership();
    return false;
}

bool EventLoop::CallerOwns() const {
    return tl_loop == this && Generation(owner_.load(std::memory_order_acquire)) == tl_generation;
}

bool EventLoop::HandOff(uint64_t from) {
    // The next owner's thread first, and ownership moves only once it runs:
    // when no thread can be had, the loop stays with its owner rather than
    // waiting, ownerless, for a pool thread that a slow client may hold.
    enum Decision : int { kUndecided, kOwner, kNotNeeded };
    auto decision = std::make_shared<std::atomic<int>>(kUndecided);
    uint64_t next = Generation(from) + 1;
    bool started = pool_.Post([this, next, decision] {
        decision->wait(kUndecided, std::memory_order_acquire);
        if (decision->load(std::memory_order_acquire) == kOwner) Run(next);
    });
    if (!started) return false;
    bool moved = owner_.compare_exchange_strong(from, FirstWordOf(next), std::memory_order_acq_rel);
    if (moved) {
        elsewhere_.fetch_add(1, std::memory_order_relaxed);
        handOffs_.fetch_add(1, std::memory_order_relaxed);
    }
    decision->store(moved ? kOwner : kNotNeeded, std::memory_order_release);
    decision->notify_one();
    return moved;
}

bool EventLoop::HandOffCallers() {
    EventLoop* loop = tl_loop;
    if (!loop) return true;
    // What this thread logged goes before anything the next owner logs.
    log::FlushHeldEntries();
    uint64_t word = loop->owner_.load(std::memory_order_acquire);
    // A hand-off that fails because the watchdog made one first frees the
    // caller all the same; one that found no thread leaves it the owner.
    if (Generation(word) == tl_generation && !loop->HandOff(word) && loop->CallerOwns()) return false;
    tl_loop = nullptr;
    LeaveOwnership();
    return true;
}

void EventLoop::HandOffIfStalled() {
    uint64_t word = owner_.load(std::memory_order_acquire);
    if ((word & kInHandler) && word == stalledSeen_) HandOff(word);
    stalledSeen_ = word;
}

}  // namespace platform::http
