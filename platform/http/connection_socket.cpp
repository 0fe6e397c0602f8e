#include "platform/http/connection_socket.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform::http {

namespace {

constexpr size_t kMaxParts = 8;
// sendfile moves at most about 2 GiB per call.
constexpr uint64_t kMaxSendFileStep = 1 << 30;
// How long a closing connection waits for the peer's last bytes and its FIN.
constexpr std::chrono::milliseconds kLingerTime{500};

}  // namespace

ConnectionSocket::ConnectionSocket(int fd, std::string local, std::string remote)
    : fd_(fd), local_(std::move(local)), remote_(std::move(remote)) {}

ConnectionSocket::~ConnectionSocket() { ::close(fd_); }

std::string ConnectionSocket::Describe(std::string_view operation) const {
    return std::string(operation) + " tcp " + local_ + "->" + remote_ + ": " + std::string(operation) + ": ";
}

Result<size_t> ConnectionSocket::Receive(char* data, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd_, data, size, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Fail(Describe("read") + ErrnoText(errno));
    }
}

Status ConnectionSocket::Send(std::initializer_list<std::string_view> parts, bool moreFollows) {
    if (failure_) return Fail(*failure_);
    iovec vectors[kMaxParts];
    size_t count = 0;
    for (auto part : parts) {
        if (part.empty()) continue;
        vectors[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    iovec* next = vectors;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
        if (sent < 0) {
            if (errno == EINTR) continue;
            return WriteFailed(errno);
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
    return {};
}

Result<uint64_t> ConnectionSocket::SendFile(int fd, int64_t offset, uint64_t length) {
    if (failure_) return Fail(*failure_);
    off_t position = offset;
    uint64_t sent = 0;
    while (sent < length) {
        ssize_t n = ::sendfile(fd_, fd, &position, std::min(length - sent, kMaxSendFileStep));
        if (n < 0) {
            if (errno == EINTR) continue;
            return WriteFailed(errno);
        }
        if (n == 0) break;  // the file is shorter than it was
        sent += static_cast<uint64_t>(n);
    }
    return sent;
}

std::unexpected<platform::Error> ConnectionSocket::WriteFailed(int errnum) {
    failure_ = platform::Error(Describe("write") + ErrnoText(errnum));
    return Fail(*failure_);
}

void ConnectionSocket::CloseGracefully() {
    if (failure_) return;  // the peer is gone already
    ::shutdown(fd_, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + kLingerTime;
    char discard[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd_, POLLIN, 0};
        int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = ::recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

}  // namespace platform::http
