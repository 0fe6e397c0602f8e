// One client connection on its event loop. The loop's owner reads request
// heads without waiting and runs each request on a coroutine, inline: one
// that waits for its socket suspends, and the loop resumes it when the socket
// is ready. A handler that blocks elsewhere finishes on the thread it started
// on, which hands the connection back to the loop afterwards. Requests are answered in the order they arrive while
// the requests and answers allow keeping the connection; closing sends FIN
// and reads on for a moment (lingering), so the last answer is not reset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/client_watch.h"
#include "platform/http/connection_registry.h"
#include "platform/http/connection_socket.h"
#include "platform/http/coroutine.h"
#include "platform/http/event_loop.h"
#include "platform/http/handler.h"
#include "platform/http/request_reader.h"
#include "platform/http/request_record.h"
#include "platform/http/request_target.h"
#include "platform/sync/readiness.h"

namespace platform::http {

class Connection final : private SocketWaiter, private sync::ReadinessWaiter {
public:
    // Takes ownership of fd, which the registry lists already.
    Connection(EventLoop& loop, ConnectionRegistry& registry, const Handler& handler, const RequestObserver& observer,
               int fd, std::string local, std::string remote);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return socket_.Fd(); }
    // Whether the loop reports the socket becoming writable (counted by the
    // loop while it does).
    bool WritableWatched() const { return writableWatched_; }

    // The loop owner's calls: an event on the socket (its epoll flags), and
    // the connection back from a thread that finished a request after giving
    // the loop away.
    void OnEvent(uint32_t events);
    // A pipe the request waits for became readable.
    void OnPipeReady();
    void OnResumed();
    // The request, suspended on a thread the loop was handed away from, is
    // the loop's to resume.
    void OnParked();
    // The request yielded its turn, and has it again.
    void OnYielded();
    std::optional<EventLoop::LingerList::iterator> LingerPosition() const { return lingerPosition_; }
    // The loop's send of deferred output at the end of a round: what to send
    // now (nothing while a request runs elsewhere, whose sends carry it),
    // and what became of it.
    bool QueuedToSend() const { return queuedToSend_; }
    std::string_view TakeDeferredOutput();
    void DeferredOutputSent(ssize_t result);
    EventLoop::Clock::time_point LingerDeadline() const { return lingerDeadline_; }

private:
    enum class Phase {
        Reading,      // the loop reads the next head
        Busy,         // a request (or an error answer) is under way
        SendingRest,  // the loop sends the rest of deferred answers as the socket takes it
        Lingering,    // FIN sent; what the peer still sends is dropped
    };

    void Advance();
    // Runs a request on a coroutine of its own; false while it is suspended
    // (the loop resumes it when its socket is ready), true once it has ended,
    // with requestKeeps_ set.
    bool StartRequest(RequestHead& head, RequestTarget& target);
    bool RunRequest();
    // The coroutine's task: ServeRequest for the head and target it starts on.
    static void Serve(void* connection);
    // The loop's resumption of a suspended request, and what follows its end.
    void ResumeRequest();
    // Runs the handler for one request and finishes its answer. Returns
    // whether the connection can carry another request.
    bool ServeRequest(RequestHead& head, RequestTarget& target);
    // The socket's waits and the pipes', from the request's coroutine.
    bool AwaitReady(uint32_t events) override;
    bool AwaitReadable(std::span<const int> fds) override;
    // Suspends the request until its socket is ready for events or one of
    // pipes is readable, or (neither given) for one round of the loop; false
    // when it cannot suspend.
    bool Suspend(uint32_t events, std::span<const int> pipes);
    // Has the loop report the pipes, or stop; false when the set refuses.
    bool WatchPipes(std::span<const int> pipes);
    void UnwatchPipes();
    void SentSome() override;
    // Sends a fixed answer to a head that cannot be served.
    void Refuse(std::string_view answer);
    // After work that may have given the loop away: true when the caller
    // still owns it and reads on; else the connection goes back to the loop.
    bool Continue(bool keep);
    // Queues deferred output for the round's send; false when none is deferred.
    bool QueueDeferredOutput();
    // The loop's turn to send more of what the socket did not take.
    void SendRest();
    // Has the loop report the socket becoming writable, or stop; false when
    // the set refuses.
    bool WatchWritable(bool watch);
    void StartLingering();
    void DrainLingering();

    EventLoop& loop_;
    ConnectionRegistry& registry_;
    const Handler& handler_;
    const RequestObserver& observer_;
    ConnectionSocket socket_;
    RequestReader reader_;
    Phase phase_ = Phase::Reading;
    bool keepAfterResume_ = false;
    bool queuedToSend_ = false;
    bool lingerAfterSend_ = false;
    std::shared_ptr<ClientWatch> watch_;
    // The request under way on a coroutine, what it waits for while it is
    // suspended (epoll flags), whether its handler runs (rather than the
    // answer's end), when it first sent since it last came to run (zero
    // before that), and whether the connection
    // carries another request after it.
    std::unique_ptr<Coroutine> coroutine_;
    // While the coroutine waits for the loop to resume it.
    std::optional<EventLoop::WaitingList::iterator> waitingPosition_;
    RequestHead* startingHead_ = nullptr;
    RequestTarget* startingTarget_ = nullptr;
    uint32_t awaited_ = 0;
    std::span<const int> awaitedPipes_;  // watched by the loop while suspended
    bool parked_ = false;                // suspended off the loop, for RunRequest to hand over
    uint32_t parkedFor_ = 0;             // what it waits for, until the loop takes it
    std::span<const int> parkedPipes_;
    bool writableWatched_ = false;
    bool inHandler_ = false;
    EventLoop::Clock::time_point sliceStart_;
    bool requestKeeps_ = false;
    std::optional<EventLoop::LingerList::iterator> lingerPosition_;
    EventLoop::Clock::time_point lingerDeadline_;
};

}  // namespace platform::http
