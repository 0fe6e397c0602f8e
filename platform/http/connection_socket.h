// One accepted TCP connection: receive with or without waiting, gather send
// with MSG_NOSIGNAL, file bytes sent by sendfile, and a send failure that
// sticks so every later send fails too. The socket never blocks: a call that
// must wait suspends its coroutine (SocketWaiter), or else hands the thread's
// event loop on (BeforeBlocking) and polls. Sends may be deferred for the
// event loop to send with others; any later send carries them first.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io/error.h"

namespace platform::http {

// Where a socket's user waits: a coroutine on its event loop suspends until
// the loop sees the socket ready, instead of holding a thread.
class SocketWaiter {
public:
    // Suspends the caller until the socket is ready for events (EPOLLIN or
    // EPOLLOUT); false, at once, when the caller cannot suspend (it runs on
    // no coroutine of the loop it owns) and must wait some other way.
    virtual bool AwaitReady(uint32_t events) = 0;
    // Bytes went out: a caller that has run long lets the loop's other
    // connections have their turn.
    virtual void SentSome() = 0;

protected:
    ~SocketWaiter() = default;
};

class ConnectionSocket {
public:
    // Takes ownership of fd; local and remote are "ip:port" texts for errors.
    ConnectionSocket(int fd, std::string local, std::string remote);
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    int Fd() const { return fd_; }
    // Set while a request runs on a coroutine; null: waits block the thread.
    void SetWaiter(SocketWaiter* waiter) { waiter_ = waiter; }
    // A handler that streams hands its loop on, unless it runs on a coroutine.
    void BeforeStreaming();
    const std::string& RemoteAddr() const { return remote_; }

    // Bytes received (0 at end of stream) or the receive error.
    Result<size_t> Receive(char* data, size_t size);
    // Bytes received without waiting; 0 at end of stream or a failure,
    // nullopt when none have arrived or none can have arrived unseen.
    std::optional<size_t> ReceiveNow(char* data, size_t size);

    // What the event loop tells of the receive side, so ReceiveNow can skip
    // a receive sure to find nothing. The loop is edge-triggered: after an
    // event it reports, bytes or an end arriving later make a new event. So
    // once a receive leaves room in its buffer, everything that had come is
    // taken, unless the peer's end had come too (a receive of bytes does not
    // show it), and until the next event there is nothing to look for.
    // peerEnded: the event reported the peer's end or an error.
    void NoteEvent(bool peerEnded);
    // Events may have passed unseen (handled elsewhere while a request ran):
    // receive until the socket says it has nothing.
    void NoteEventsUnseen();
    // Sends all parts in one gather write (more only after a partial send),
    // after the deferred output and the thread's held log entries.
    // moreFollows lets the kernel hold them back to share packets with the
    // next send (MSG_MORE). While sends are deferred, the parts are only kept,
    // unless 64 KiB are deferred already.
    Status Send(std::initializer_list<std::string_view> parts, bool moreFollows = false);
    // The same for up to kMaxParts parts.
    static constexpr size_t kMaxParts = 48;
    Status Send(std::span<const std::string_view> parts, bool moreFollows = false);
    void DeferSends(bool hold) { deferSends_ = hold; }
    // While set, a send the socket takes only part of now keeps a rest of up
    // to 8 KiB as deferred output and returns rather than waiting, so that a
    // stream stalled on its client holds that rest, not the buffer it read.
    // The writer then sends again, or calls AwaitWritable, before it waits
    // on anything else: the rest is a flushed answer's.
    void KeepUnsentRest(bool keep) { keepUnsentRest_ = keep; }
    // What is deferred, for the event loop to send, and what became of that
    // send: bytes sent, or -errno.
    std::string_view DeferredOutput() const { return deferred_; }
    void DeferredOutputSent(ssize_t result);
    // Sends as much of the deferred output as the socket takes without waiting;
    // false once a send has failed.
    bool SendDeferredNow();
    // Sends length bytes of fd from offset straight from the page cache.
    // Returns the count sent, short of length when the file ends first. A
    // failure, of the file or the socket alike (sendfile does not tell them
    // apart), sticks as in Send. SIGPIPE must be ignored: sendfile has no
    // MSG_NOSIGNAL.
    Result<uint64_t> SendFile(int fd, int64_t offset, uint64_t length);
    // About how many bytes a send now takes without waiting: the send
    // buffer's room while the client keeps up (its window holds nothing
    // back) and no output is deferred, else none.
    size_t SendRoom() const;
    // Whether a send would take bytes now (or fail) rather than wait; not
    // while output is deferred.
    bool Writable() const;
    // Sends the deferred output, then returns once a send would not wait (or
    // would fail).
    void AwaitWritable();
    // The first send failure, once there was one.
    const std::optional<platform::Error>& Failure() const { return failure_; }

    // Sends FIN after what was sent. False when the peer is gone already, so
    // there is nothing to wait for before closing.
    bool SendEnd();

private:
    std::string Describe(std::string_view operation) const;
    // Send's gather write over vectors, which has room for the parts and the
    // deferred output; SendManyParts has the room for kMaxParts.
    static constexpr size_t kFewParts = 8;
    [[gnu::noinline]] Status SendManyParts(std::span<const std::string_view> parts, bool moreFollows);
    Status SendGathered(iovec* vectors, std::span<const std::string_view> parts, bool moreFollows);
    // Makes the count vectors from rest the deferred output, unless they
    // pass kMaxKeptRest; whether it did.
    bool KeepRest(const iovec* rest, size_t count);
    // Updates what is known after a receive of size bytes returned received
    // (-1 with errno set on failure).
    void NoteReceived(ssize_t received, size_t size);
    // Waits until the socket is ready for events: suspended, or on a thread
    // that has handed its loop on; false when neither can be.
    bool AwaitReady(uint32_t events);
    void SentSome();
    // Keeps the failure of a write for every later send.
    std::unexpected<platform::Error> WriteFailed(int errnum);

    int fd_;
    SocketWaiter* waiter_ = nullptr;
    std::string local_;
    std::string remote_;
    std::optional<platform::Error> failure_;
    bool deferSends_ = false;
    bool keepUnsentRest_ = false;
    std::string deferred_;
    bool shortReceiveTakesAll_ = false;  // the last event did not report the peer's end
    bool nothingToReceive_ = false;      // until the next event
};

}  // namespace platform::http
