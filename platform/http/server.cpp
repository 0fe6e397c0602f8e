#include "platform/http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/http/connection.h"
#include "platform/http/connection_socket.h"
#include "platform/http/disconnect_watcher.h"
#include "platform/http/listener.h"
#include "platform/http/socket_address.h"
#include "platform/log/line_logger.h"

namespace platform::http {

namespace {

using namespace std::chrono_literals;

// Connection threads run handlers that block in system calls; they need
// little stack, and untouched stack costs no memory.
constexpr size_t kConnectionStack = 512 << 10;
constexpr std::chrono::milliseconds kFirstAcceptDelay = 5ms;
constexpr std::chrono::milliseconds kMaxAcceptDelay = 1s;

bool IsTemporaryAcceptError(int error) {
    switch (error) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EAGAIN: case EPROTO:
        case EPERM: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
        case EOPNOTSUPP: case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

std::string FormatDelay(std::chrono::milliseconds delay) {
    if (delay >= 1s && delay % 1s == 0ms) return std::to_string(delay / 1s) + "s";
    return std::to_string(delay.count()) + "ms";
}

}  // namespace

// What the accept loop shares with the connection threads, which may outlive
// the Server object by the moment it takes them to end.
struct ServerCore {
    explicit ServerCore(Handler h) : handler(std::move(h)) {}

    Handler handler;
    std::unique_ptr<DisconnectWatcher> watcher;
    std::mutex mutex;
    std::condition_variable allEnded;
    std::unordered_set<int> connections;
    size_t running = 0;
    bool closed = false;
};

struct Server::Impl {
    std::shared_ptr<ServerCore> core;
    Listener listener;

    void StartConnection(int fd, const sockaddr* peer);
};

namespace {

void RunConnection(const std::shared_ptr<ServerCore>& core, int fd, std::string local, std::string remote) {
    {
        ConnectionSocket socket(fd, std::move(local), std::move(remote));
        ServeConnection(socket, core->handler, *core->watcher);
        std::lock_guard lock(core->mutex);
        core->connections.erase(fd);  // before the socket closes the descriptor
    }
    std::lock_guard lock(core->mutex);
    if (--core->running == 0) core->allEnded.notify_all();
}

}  // namespace

void Server::Impl::StartConnection(int fd, const sockaddr* peer) {
    {
        std::lock_guard lock(core->mutex);
        if (core->closed) {
            ::close(fd);
            return;
        }
        core->connections.insert(fd);
        ++core->running;
    }
    auto* job = new std::function<void()>(
        [core = core, fd, local = LocalAddress(fd), remote = FormatSocketAddress(peer)]() mutable {
            RunConnection(core, fd, std::move(local), std::move(remote));
        });
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConnectionStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
            (*run)();
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attributes);
    if (error == 0) return;
    delete job;
    log::StandardError().Print("http: cannot start a connection thread: " + ErrnoText(error));
    std::lock_guard lock(core->mutex);
    core->connections.erase(fd);
    ::close(fd);
    if (--core->running == 0) core->allEnded.notify_all();
}

Server::Server(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->core = std::make_shared<ServerCore>(std::move(handler));
}

Server::~Server() {
    Close();
    if (impl_->listener.fd >= 0) ::close(impl_->listener.fd);
}

Status Server::Listen(const std::string& address) {
    if (impl_->listener.fd >= 0) return Fail("http: Server already listening");
    auto listener = ListenTcp(address);
    if (!listener) return Fail(listener.error());
    impl_->listener = *listener;
    return {};
}

Status Server::ListenFirstIPv4(const std::string& host, int64_t port) {
    if (impl_->listener.fd >= 0) return Fail("http: Server already listening");
    auto listener = ListenTcpFirstIPv4(host, port);
    if (!listener) return Fail(listener.error());
    impl_->listener = *listener;
    return {};
}

int Server::Port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (impl_->listener.fd < 0 || ::getsockname(impl_->listener.fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

Status Server::Serve() {
    auto& core = *impl_->core;
    if (impl_->listener.fd < 0) return Fail("http: Server not listening");
    // A write to a client that has gone must fail with EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard lock(core.mutex);
        if (core.closed) return Fail("http: Server closed");
        if (!core.watcher) {
            auto watcher = DisconnectWatcher::Start();
            if (!watcher) return Fail(watcher.error());
            core.watcher = std::move(*watcher);
        }
    }
    std::chrono::milliseconds delay{0};
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(impl_->listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            {
                std::lock_guard lock(core.mutex);
                if (core.closed) return Fail("http: Server closed");
            }
            if (error == EINTR) continue;
            std::string text = "accept tcp " + impl_->listener.address + ": accept4: " + ErrnoText(error);
            if (!IsTemporaryAcceptError(error)) return Fail(text);
            delay = delay == 0ms ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
            log::StandardError().Print("http: Accept error: " + text + "; retrying in " + FormatDelay(delay));
            std::this_thread::sleep_for(delay);
            continue;
        }
        delay = 0ms;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        impl_->StartConnection(fd, reinterpret_cast<sockaddr*>(&peer));
    }
}

void Server::Close() {
    auto& core = *impl_->core;
    std::unique_lock lock(core.mutex);
    core.closed = true;
    if (impl_->listener.fd >= 0) ::shutdown(impl_->listener.fd, SHUT_RDWR);
    for (int fd : core.connections) ::shutdown(fd, SHUT_RDWR);
    core.allEnded.wait(lock, [&] { return core.running == 0; });
}

}  // namespace platform::http
