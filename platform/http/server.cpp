/*
 * Accepts TCP connections on the thread that calls Serve and deals them out in turn to a fixed set
 * of event loops. Listen or ListenFirstIPv4 comes first and creates the loops; Serve starts them
 * and accepts until Close or a lasting error, after which they run on until Close. One mutex
 * orders start against stop: if Close marks the server closed first, Serve starts nothing, and if
 * Serve is first, Close stops what it started.
 */
#include "platform/http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/http/connection.h"
#include "platform/http/connection_registry.h"
#include "platform/http/event_loop.h"
#include "platform/http/listener.h"
#include "platform/http/loop_watchdog.h"
#include "platform/http/socket_address.h"
#include "platform/http/thread_pool.h"
#include "platform/log/line_logger.h"
#include "platform/sync/cpus.h"

namespace platform::http {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstAcceptDelay = 5ms;
constexpr std::chrono::milliseconds kMaxAcceptDelay = 1s;
// The most bytes a connection's socket holds beyond what the client's window
// lets go. The kernel sends from it as the client reads, so a fast client
// loses nothing; a client that stops reading no longer parks its socket's
// whole send buffer in the kernel, whose TCP memory all connections share.
constexpr int kMostUnsentBytes = 128 << 10;

// Tells a failure that may pass, such as a shortage of descriptors or memory, from one that ends
// Serve. Linux also reports network errors of the pending connection through accept, and those say
// nothing about the listener. EINTR is handled by the caller, without a delay.
bool IsTemporaryAcceptError(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EAGAIN:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH: return true;
        default: return false;
    }
}

std::string FormatDelay(std::chrono::milliseconds delay) {
    if (delay >= 1s && delay % 1s == 0ms) return std::to_string(delay / 1s) + "s";
    return std::to_string(delay.count()) + "ms";
}

// One loop per core of the process's affinity mask.
size_t LoopCount() { return static_cast<size_t>(sync::UsableCpus()); }

}  // namespace

struct Server::Impl {
    Impl(Handler h, size_t count) : handler(std::move(h)), loopCount(count == 0 ? LoopCount() : count) {}

    // The loops' descriptors come with the listener, so serving needs none
    // of its own; their threads start with Serve.
    Status AdoptListener(Result<Listener> opened);
    Status StartLoops();
    void StartConnection(int fd, const sockaddr* peer);
    void StopLoops();

    Handler handler;
    size_t loopCount;
    RequestObserver observer;
    Listener listener;
    ConnectionRegistry registry;
    // Members are destroyed in reverse order: the watchdog before the loops it was given, and the
    // loops before the pool they were created with.
    ThreadPool pool;
    std::vector<std::unique_ptr<EventLoop>> loops;
    std::unique_ptr<LoopWatchdog> watchdog;
    size_t nextLoop = 0;
    std::mutex mutex;
    bool closed = false;
};

Status Server::Impl::AdoptListener(Result<Listener> opened) {
    if (!opened) return Fail(opened.error());
    // The loops gather in a local list and are stored together with the listener only when all
    // exist, so a failure leaves the server as it was before the call.
    std::vector<std::unique_ptr<EventLoop>> created;
    for (size_t i = loopCount; i > 0; --i) {
        auto loop = EventLoop::Create(pool);
        if (!loop) {
            ::close(opened->fd);
            return Fail(loop.error());
        }
        created.push_back(std::move(*loop));
    }
    listener = *opened;
    loops = std::move(created);
    return {};
}

Status Server::Impl::StartLoops() {
    if (watchdog) return {};
    std::vector<EventLoop*> watched;
    // Undoes a partial start: if the third loop fails, the first two are stopped. This has to
    // happen here, because StopLoops does nothing while there is no watchdog.
    auto stopStarted = [&] {
        for (EventLoop* running : watched) running->Stop();
        pool.Join();
    };
    for (auto& loop : loops) {
        if (auto started = loop->Start(); !started) {
            stopStarted();
            return started;
        }
        watched.push_back(loop.get());
    }
    try {
        watchdog = std::make_unique<LoopWatchdog>(watched);
    } catch (const std::system_error& error) {
        stopStarted();
        return Fail(std::string("http: cannot start the loop watchdog: ") + error.what());
    }
    return {};
}

void Server::Impl::StartConnection(int fd, const sockaddr* peer) {
    if (!registry.Add(fd)) {
        ::close(fd);
        return;
    }
    // Round robin: with 4 loops, the fifth connection goes to the first loop again. The counter
    // has no lock, so only one thread may run Serve.
    EventLoop& loop = *loops[nextLoop++ % loops.size()];
    loop.Adopt(new Connection(loop, registry, handler, observer, fd, LocalAddress(fd), FormatSocketAddress(peer)));
}

void Server::Impl::StopLoops() {
    // The watchdog is created last in StartLoops, so its presence means that all loops were
    // started. Resetting it first ends its use of the loops before they stop, and makes a second
    // call do nothing.
    if (!watchdog) return;
    watchdog.reset();
    for (auto& loop : loops) loop->Stop();
    pool.Join();
}

Server::Server(Handler handler, size_t loops) : impl_(std::make_unique<Impl>(std::move(handler), loops)) {}

Server::~Server() {
    Close();
    // The descriptor is closed only here, after Close; Serve must have returned by then, since it
    // still uses it and the rest of impl_.
    if (impl_->listener.fd >= 0) ::close(impl_->listener.fd);
}

Status Server::Listen(const std::string& address) {
    if (impl_->listener.fd >= 0) return Fail("http: Server already listening");
    return impl_->AdoptListener(ListenTcp(address));
}

Status Server::ListenFirstIPv4(const std::string& host, int64_t port) {
    if (impl_->listener.fd >= 0) return Fail("http: Server already listening");
    return impl_->AdoptListener(ListenTcpFirstIPv4(host, port));
}

void Server::SetObserver(RequestObserver observer) { impl_->observer = std::move(observer); }

ServerStats Server::Stats() const {
    ServerStats stats{.openConnections = impl_->registry.Count(), .poolThreads = impl_->pool.Threads()};
    // The loops are made by Listen, before anyone can ask.
    for (const auto& loop : impl_->loops) {
        stats.handOffs += loop->HandOffs();
        stats.suspendedHandlers += loop->Suspended();
    }
    return stats;
}

int Server::Port() const {
    // Asks the socket itself, so a listener opened on port 0 reports the port the kernel chose.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (impl_->listener.fd < 0 || ::getsockname(impl_->listener.fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

Status Server::Serve() {
    auto& impl = *impl_;
    if (impl.listener.fd < 0) return Fail("http: Server not listening");
    // A write to a client that has gone must fail with EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard lock(impl.mutex);
        if (impl.closed) return Fail("http: Server closed");
        if (auto started = impl.StartLoops(); !started) return started;
    }
    std::chrono::milliseconds delay{0};
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(impl.listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Saved at once, since later calls may change errno.
            int error = errno;
            {
                std::lock_guard lock(impl.mutex);
                if (impl.closed) return Fail("http: Server closed");
            }
            if (error == EINTR) continue;
            std::string text = "accept tcp " + impl.listener.address + ": accept4: " + ErrnoText(error);
            if (!IsTemporaryAcceptError(error)) return Fail(text);
            // Doubles from 5ms through 640ms, then stays at 1s; one accepted connection resets it.
            // A Close during the sleep is noticed only after it.
            delay = delay == 0ms ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
            log::StandardError().Print("http: Accept error: " + text + "; retrying in " + FormatDelay(delay));
            std::this_thread::sleep_for(delay);
            continue;
        }
        delay = 0ms;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kMostUnsentBytes, sizeof kMostUnsentBytes);
        impl.StartConnection(fd, reinterpret_cast<sockaddr*>(&peer));
    }
}

void Server::AwaitAnswers() { EventLoop::AwaitAnswers(); }

void Server::Close() {
    auto& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        impl.closed = true;
        // On Linux this wakes a blocked accept with an error, and Serve then finds closed set.
        // Shutting down rather than closing keeps the descriptor number from being reused under a
        // running accept.
        if (impl.listener.fd >= 0) ::shutdown(impl.listener.fd, SHUT_RDWR);
    }
    // Runs without the mutex, so Serve can take it meanwhile, see closed and return.
    impl.registry.Close();
    std::lock_guard lock(impl.mutex);
    impl.StopLoops();
}

}  // namespace platform::http
