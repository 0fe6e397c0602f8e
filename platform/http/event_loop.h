// One event loop: an edge-triggered epoll set of connections, an eventfd that
// wakes it for connections handed to it and for stopping, and the timer of
// lingering closes. One thread at a time owns the loop; the owner runs
// handlers inline, and a handler that blocks gives the loop to a pool thread
// (BeforeBlocking, or the watchdog when it runs too long) while it finishes
// its request where it is. Ownership is one atomic word: the generation of
// the owner in the high half, the count of inline handlers and whether one
// runs now in the low half, so a late hand-off never makes two owners.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/http/batch_sender.h"
#include "platform/http/coroutine.h"
#include "platform/http/thread_pool.h"
#include "platform/io/error.h"
#include "platform/log/held_entries.h"

namespace platform::http {

class Connection;

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using LingerList = std::list<Connection*>;

    static Result<std::unique_ptr<EventLoop>> Create(ThreadPool& pool);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Starts the loop's first owner on the pool.
    Status Start();
    // Makes the owner leave; the loop must have no connections left.
    void Stop();

    // From any thread: a new connection for this loop, or one whose request
    // ended on a thread that no longer owns the loop.
    void Adopt(Connection* connection);
    void Resume(Connection* connection);
    // From a thread the loop was handed away from: the connection's request
    // has suspended there, waiting for its socket, for the loop to resume.
    void Park(Connection* connection);
    // From the owner: the connection's request has yielded, for the loop to
    // resume after the events of its next round.
    void Yield(Connection* connection) {
        assert(CallerOwns());
        Post(connection, Arrival::Yielded);
    }

    // For the owner only (asserted in the sanitizer builds).
    std::span<char> Scratch() {
        assert(CallerOwns());
        return scratch_;
    }
    // Coroutines for the loop's requests; the owner's only.
    CoroutinePool& Coroutines() {
        assert(CallerOwns());
        return coroutines_;
    }
    void Close(Connection* connection);
    // The connection's deferred output goes with the round's.
    void SendLater(Connection* connection) {
        assert(CallerOwns());
        unsent_.push_back(connection);
    }
    // Whether the connection's events include its socket becoming writable,
    // while the loop sends the rest of deferred answers that the socket did not
    // take; false when the set refuses the change.
    bool WatchWritable(Connection* connection, bool watch);
    // Has the set report the connection's socket anew if it is ready now.
    void Rearm(Connection* connection);
    // Whether the set reports a pipe the connection's request waits for
    // becoming readable (Connection::OnPipeReady); false when it refuses.
    bool WatchPipe(Connection* connection, int fd);
    void UnwatchPipe(int fd);
    LingerList::iterator AddLingering(Connection* connection);
    // The owner's: requests whose coroutine is suspended until the loop
    // resumes it. One that stays suspended through a whole sweep (a second
    // or two) gives back its stack's pages below its wait
    // (Coroutine::ReleaseUnusedStack), so each held download costs the
    // pages its wait needs, however deep its request went before.
    struct Waiting {
        Coroutine* coroutine;
        uint64_t since;  // sweeps made before it suspended
    };
    using WaitingList = std::list<Waiting>;
    WaitingList::iterator AddWaiting(Coroutine* coroutine) {
        assert(CallerOwns());
        return waiting_.insert(waiting_.end(), {coroutine, sweeps_});
    }
    void RemoveWaiting(WaitingList::iterator position) {
        assert(CallerOwns());
        waiting_.erase(position);
    }

    // The caller's inline handler starts or ends. Leave returns whether the
    // caller still owns the loop; when not, it is a plain worker from then on.
    void EnterHandler();
    bool LeaveHandler();
    // Whether the calling thread owns this loop.
    bool CallerOwns() const;
    // The watchdog's look: hands the loop on when the same inline handler
    // has been running since the previous look.
    void HandOffIfStalled();

    // The calling thread's loop, when it owns one, is handed to a pool thread.
    // False when the caller owns a loop that no thread could take: it keeps
    // the loop and must not wait.
    static bool HandOffCallers();
    // A request of the loop suspends (+1) or goes on (-1).
    void NoteSuspended(int change) { suspended_.fetch_add(change, std::memory_order_relaxed); }
    int64_t Suspended() const { return suspended_.load(std::memory_order_relaxed); }
    // How often the loop went to another thread.
    uint64_t HandOffs() const { return handOffs_.load(std::memory_order_relaxed); }
    // A thread the loop was handed away from ends its request's work.
    void EndedElsewhere() { elsewhere_.fetch_sub(1, std::memory_order_release); }
    // Waits until every loop has sent the answers it deferred when this was
    // called, and has no request left on a thread it was handed away from.
    static void AwaitAnswers();

private:
    enum class Arrival { New, Resumed, Parked, Yielded };
    struct Incoming {
        Connection* connection;
        Arrival arrival;
    };

    EventLoop(ThreadPool& pool, int epoll, int wakeup);
    void Run(uint64_t generation);
    // Gives the loop from the owner word `from` to a new owner; false when
    // ownership had moved on already or no thread could be started for it.
    bool HandOff(uint64_t from);
    void Post(Connection* connection, Arrival arrival);
    void TakeIncoming();
    // Until the next lingering connection's deadline or sweep of waiting
    // requests, in milliseconds (-1: none).
    int NextTimeout();
    void ExpireLingering();
    void SweepWaiting();
    void Dispatch(const epoll_event& event);
    // The set's events for a connection's socket (an epoll_ctl operation):
    // edge-triggered reads and the peer's end, and becoming writable when asked.
    bool WatchSocket(Connection* connection, int operation, bool writable);
    // The round's end: held log entries written, deferred answers sent.
    void SendRound();
    // The calling thread stops owning the loop: what it logs is written at once.
    static void LeaveOwnership();

    ThreadPool& pool_;
    const int epoll_;
    const int wakeup_;
    std::atomic<uint64_t> owner_{0};
    std::atomic<int64_t> suspended_{0};
    std::atomic<uint64_t> handOffs_{0};
    std::atomic<bool> stopping_{false};
    uint64_t stalledSeen_ = 0;  // the watchdog's previous look

    // The owner's state.
    static constexpr int kBatch = 64;
    static constexpr int kEventsPerSend = 32;
    int dispatchedSinceSend_ = 0;
    epoll_event events_[kBatch];
    int count_ = 0;
    int next_ = 0;
    LingerList lingering_;
    WaitingList waiting_;
    uint64_t sweeps_ = 0;
    Clock::time_point nextSweep_{};
    std::unique_ptr<char[]> scratchMemory_;
    std::span<char> scratch_;
    CoroutinePool coroutines_;
    std::vector<Connection*> unsent_;
    BatchSender sender_;
    // For AwaitAnswers: batches sent so far, whether the owner waits for
    // events (with nothing deferred), the threads the loop was handed away from
    // that still serve a request, and the connections whose answers wait for
    // their socket to take more.
    std::atomic<uint64_t> batchesSent_{0};
    std::atomic<bool> waitingForEvents_{true};
    std::atomic<int> elsewhere_{0};
    std::atomic<int> writableWatched_{0};
    log::HeldEntries heldEntries_;  // shared with an owner that has not yet seen a hand-off

    std::mutex incomingMutex_;
    std::deque<Incoming> incoming_;
};

}  // namespace platform::http
