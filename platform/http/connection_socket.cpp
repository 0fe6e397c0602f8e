#include "platform/http/connection_socket.h"

#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/http/blocking_point.h"
#include "platform/log/held_entries.h"

namespace platform::http {

namespace {

// Past this much deferred output sends go at once, and wait when the client
// reads slowly: a client that pipelines requests without reading their
// answers meets back-pressure, not a buffer that grows with every answer.
constexpr size_t kMaxDeferredOutput = 64 << 10;
// The most of a partial send kept rather than waited for (KeepUnsentRest): a
// stalled stream's last chunk. A larger rest is a fast client's batch, which
// the socket soon takes; copying it would cost more than it saves.
constexpr size_t kMaxKeptRest = 8 << 10;
// File bytes per sendfile call: the loop's other connections get their turn
// between steps of a long download to a fast client.
constexpr uint64_t kSendFileStep = 1 << 20;

// The system calls, returning -errno on failure. Apart from their callers:
// a caller may suspend and go on on another thread, where errno is another.
[[gnu::noinline]] ssize_t ReceiveOnce(int fd, char* data, size_t size, int flags) {
    ssize_t n = ::recv(fd, data, size, flags);
    return n < 0 ? -errno : n;
}

[[gnu::noinline]] ssize_t SendOnce(int fd, const msghdr& message, int flags) {
    ssize_t n = ::sendmsg(fd, &message, flags);
    return n < 0 ? -errno : n;
}

[[gnu::noinline]] ssize_t SendFileOnce(int out, int in, off_t& position, uint64_t length) {
    ssize_t n = ::sendfile(out, in, &position, length);
    return n < 0 ? -errno : n;
}

}  // namespace

ConnectionSocket::ConnectionSocket(int fd, std::string local, std::string remote)
    : fd_(fd), local_(std::move(local)), remote_(std::move(remote)) {}

ConnectionSocket::~ConnectionSocket() { ::close(fd_); }

std::string ConnectionSocket::Describe(std::string_view operation) const {
    return std::string(operation) + " tcp " + local_ + "->" + remote_ + ": " + std::string(operation) + ": ";
}

Result<size_t> ConnectionSocket::Receive(char* data, size_t size) {
    for (;;) {
        ssize_t n = ReceiveOnce(fd_, data, size, MSG_DONTWAIT);
        NoteReceived(n, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (n == -EAGAIN) {
            if (!AwaitReady(EPOLLIN)) return Fail(Describe("read") + ErrnoText(EAGAIN));
            continue;
        }
        if (n != -EINTR) return Fail(Describe("read") + ErrnoText(static_cast<int>(-n)));
    }
}

bool ConnectionSocket::AwaitReady(uint32_t events) {
    if (waiter_ != nullptr && waiter_->AwaitReady(events)) return true;
    // Not on a coroutine of its loop: the thread waits, once it has handed
    // its loop on (and where it cannot, it may not wait).
    if (!BeforeBlocking()) return false;
    pollfd entry{fd_, static_cast<short>(events & EPOLLIN ? POLLIN : POLLOUT), 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

size_t ConnectionSocket::SendRoom() const {
    tcp_info info{};
    socklen_t infoLength = sizeof info;
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t memoryLength = sizeof memory;
    // A client whose window holds bytes back does not keep up: whatever is
    // sent may wait there.
    if (!deferred_.empty() || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 ||
        info.tcpi_notsent_bytes > 0 || ::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &memoryLength) != 0)
        return 0;
    // The send buffer's room counts the kernel's own overhead, about as much
    // again as small sends bring.
    uint32_t buffer = memory[SK_MEMINFO_SNDBUF], queued = memory[SK_MEMINFO_WMEM_QUEUED];
    return queued < buffer ? (buffer - queued) / 2 : 0;
}

bool ConnectionSocket::Writable() const {
    // Writable, closed or failed: the next send tells which, without waiting.
    pollfd entry{fd_, POLLOUT, 0};
    return failure_ || (deferred_.empty() && ::poll(&entry, 1, 0) != 0);
}

void ConnectionSocket::AwaitWritable() {
    while (!deferred_.empty() && SendDeferredNow() && !deferred_.empty()) {
        if (!AwaitReady(EPOLLOUT)) return;
    }
    if (!Writable()) (void)AwaitReady(EPOLLOUT);
}

void ConnectionSocket::BeforeStreaming() {
    if (waiter_ == nullptr) static_cast<void>(BeforeBlocking());
}

void ConnectionSocket::SentSome() {
    if (waiter_ != nullptr) waiter_->SentSome();
}

std::optional<size_t> ConnectionSocket::ReceiveNow(char* data, size_t size) {
    if (nothingToReceive_) return std::nullopt;
    for (;;) {
        ssize_t n = ReceiveOnce(fd_, data, size, MSG_DONTWAIT);
        NoteReceived(n, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (n == -EAGAIN) return std::nullopt;
        if (n != -EINTR) return 0;
    }
}

void ConnectionSocket::NoteEvent(bool peerEnded) {
    shortReceiveTakesAll_ = !peerEnded;
    nothingToReceive_ = false;
}

void ConnectionSocket::NoteEventsUnseen() {
    shortReceiveTakesAll_ = false;
    nothingToReceive_ = false;
}

void ConnectionSocket::NoteReceived(ssize_t received, size_t size) {
    if (received < 0) nothingToReceive_ = received == -EAGAIN;
    else nothingToReceive_ = received > 0 && static_cast<size_t>(received) < size && shortReceiveTakesAll_;
}

Status ConnectionSocket::Send(std::initializer_list<std::string_view> parts, bool moreFollows) {
    return Send(std::span<const std::string_view>(parts.begin(), parts.size()), moreFollows);
}

Status ConnectionSocket::Send(std::span<const std::string_view> parts, bool moreFollows) {
    assert(parts.size() <= kMaxParts);
    if (failure_) return Fail(*failure_);
    if (deferSends_ && deferred_.size() < kMaxDeferredOutput) {
        for (auto part : parts) deferred_.append(part);
        return {};
    }
    // Most sends have a few parts. A batch of chunks gets a frame of its own,
    // so that the common path's stack, which a suspended request keeps
    // resident, stays small.
    if (parts.size() > kFewParts) return SendManyParts(parts, moreFollows);
    iovec vectors[kFewParts + 1];
    return SendGathered(vectors, parts, moreFollows);
}

Status ConnectionSocket::SendManyParts(std::span<const std::string_view> parts, bool moreFollows) {
    iovec vectors[kMaxParts + 1];
    return SendGathered(vectors, parts, moreFollows);
}

Status ConnectionSocket::SendGathered(iovec* vectors, std::span<const std::string_view> parts, bool moreFollows) {
    log::FlushHeldEntries();
    size_t count = 0;
    if (!deferred_.empty()) vectors[count++] = {deferred_.data(), deferred_.size()};
    for (auto part : parts) {
        if (part.empty()) continue;
        vectors[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    iovec* next = vectors;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        ssize_t sent = SendOnce(fd_, message, MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0));
        if (sent == -EAGAIN) {
            if (keepUnsentRest_ && KeepRest(next, count)) return {};
            if (!AwaitReady(EPOLLOUT)) return WriteFailed(EAGAIN);
            continue;
        }
        if (sent < 0) {
            if (sent == -EINTR) continue;
            return WriteFailed(static_cast<int>(-sent));
        }
        auto remaining = static_cast<size_t>(sent);
        while (count > 0 && remaining >= next->iov_len) {
            remaining -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + remaining;
            next->iov_len -= remaining;
        }
    }
    if (!deferred_.empty()) DeferredOutputSent(static_cast<ssize_t>(deferred_.size()));
    SentSome();
    return {};
}

bool ConnectionSocket::KeepRest(const iovec* rest, size_t count) {
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) size += rest[i].iov_len;
    if (size > kMaxKeptRest) return false;
    // The rest may begin inside the deferred output: copied before it goes.
    std::string kept;
    kept.reserve(size);
    for (size_t i = 0; i < count; ++i) kept.append(static_cast<const char*>(rest[i].iov_base), rest[i].iov_len);
    deferred_ = std::move(kept);
    return true;
}

void ConnectionSocket::DeferredOutputSent(ssize_t result) {
    if (result < 0) {
        if (result != -EAGAIN) WriteFailed(static_cast<int>(-result));
        return;
    }
    deferred_.erase(0, static_cast<size_t>(result));
    // An idle connection keeps no buffer.
    if (deferred_.empty()) std::string().swap(deferred_);
}

bool ConnectionSocket::SendDeferredNow() {
    while (!deferred_.empty() && !failure_) {
        iovec vector{deferred_.data(), deferred_.size()};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        ssize_t sent = SendOnce(fd_, message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == -EINTR) continue;
        DeferredOutputSent(sent);
        if (sent < 0) break;
    }
    return !failure_;
}

Result<uint64_t> ConnectionSocket::SendFile(int fd, int64_t offset, uint64_t length) {
    if (auto before = Send({}); !before) return Fail(before.error());
    off_t position = offset;
    uint64_t sent = 0;
    while (sent < length) {
        ssize_t n = SendFileOnce(fd_, fd, position, std::min(length - sent, kSendFileStep));
        if (n == -EAGAIN) {
            if (!AwaitReady(EPOLLOUT)) return WriteFailed(EAGAIN);
            continue;
        }
        if (n < 0) {
            if (n == -EINTR) continue;
            return WriteFailed(static_cast<int>(-n));
        }
        if (n == 0) break;  // the file is shorter than it was
        sent += static_cast<uint64_t>(n);
        SentSome();
    }
    return sent;
}

std::unexpected<platform::Error> ConnectionSocket::WriteFailed(int errnum) {
    failure_ = platform::Error(Describe("write") + ErrnoText(errnum));
    return Fail(*failure_);
}

bool ConnectionSocket::SendEnd() {
    if (failure_) return false;
    return ::shutdown(fd_, SHUT_WR) == 0;
}

}  // namespace platform::http
