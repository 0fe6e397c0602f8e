// Listening, accepting, connection sockets, and the request context.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

using kzr::test::RawConnection;

TEST(Server, ListenErrorsNameTheOperationAddressAndCause) {
    int port = kzr::test::FreePort();
    Server first([](ResponseWriter&, Request&) {});
    ASSERT_TRUE(first.Listen("127.0.0.1:" + std::to_string(port)));
    // Two forms of message: a bad address is rejected before there is a socket, and the address
    // stands after "listen tcp: address". A failed bind names the address directly after "listen
    // tcp" and then the system call. Ports are numbers up to 65535, so 65536 and the service name
    // "http" are both invalid.
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1:" + std::to_string(port),
         "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"},
        {"::1:" + std::to_string(port),
         "listen tcp: address ::1:" + std::to_string(port) + ": too many colons in address"},
        {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
        {"127.0.0.1:65536", "listen tcp: address 127.0.0.1:65536: invalid port"},
        {"127.0.0.1:http", "listen tcp: address 127.0.0.1:http: invalid port"},
        {"[::1:80", "listen tcp: address [::1:80: missing ']' in address"},
    };
    for (const auto& [address, text] : cases) {
        // Each address gets a server of its own, so no case depends on what an earlier failure
        // left behind.
        Server server([](ResponseWriter&, Request&) {});
        auto listening = server.Listen(address);
        ASSERT_FALSE(listening) << address;
        EXPECT_EQ(listening.error().text, text);
    }
    Server byHost([](ResponseWriter&, Request&) {});
    auto listening = byHost.ListenFirstIPv4("localhost", port);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error().text,
              "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
}

TEST(Server, ListensOnTheFirstIPv4AddressOfAName) {
    Server server([](ResponseWriter& w, Request&) { w.Write("ok"); });
    // Port 0 lets the kernel choose a free port, which Port() reports afterwards.
    ASSERT_TRUE(server.ListenFirstIPv4("localhost", 0));
    ASSERT_GT(server.Port(), 0);
    // Serve blocks until the server is closed, so it runs on its own thread, and Close has to come
    // before the join.
    std::thread serving([&] { server.Serve(); });
    RawConnection client(server.Port());  // 127.0.0.1
    client.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, "ok");
    server.Close();
    serving.join();
}

TEST(Server, ListensOnABracketedIPv6Literal) {
    if (!kzr::test::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    Server server([](ResponseWriter&, Request&) {});
    auto listening = server.Listen("[::1]:0");
    // The text after << is evaluated only if the expectation fails, so error() is not asked of a
    // success.
    EXPECT_TRUE(listening) << listening.error().text;
    EXPECT_GT(server.Port(), 0);
}

// Descriptors of this process whose socket is bound to the given local port.
std::vector<int> SocketsOnPort(int port) {
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Skips "." and ".." and the descriptor that reads this directory.
        if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
        // getsockname fails for descriptors that are not sockets, which filters out plain files
        // and pipes. The test's client lives in this process too, but its local port is another
        // one, so it is not counted.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port)
            found.push_back(fd);
    }
    ::closedir(dir);
    return found;
}

TEST(Server, SocketsAreCloseOnExecAndAcceptedOnesSendWithoutDelay) {
    std::promise<std::vector<int>> sockets;
    int port = 0;
    TestServer server([&](ResponseWriter&, Request&) { sockets.set_value(SocketsOnPort(port)); });
    // The handler reads port by reference. It runs only once the request below is sent, so it sees
    // this value and not 0.
    port = server.Port();
    RawConnection client(port);
    client.Send("GET / HTTP/1.1\r\n\r\n");
    auto found = sockets.get_future().get();
    ASSERT_EQ(found.size(), 2u);  // the listener and the accepted connection
    int accepted = 0;
    for (int fd : found) {
        // Without this flag a program started by the process would inherit the socket and could
        // keep the port or the connection open.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
        int listening = 0;
        socklen_t length = sizeof listening;
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
        // The listener is told apart by SO_ACCEPTCONN; the delay setting is checked only on the
        // accepted connection.
        if (listening) continue;
        ++accepted;
        int noDelay = 0;
        length = sizeof noDelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
        EXPECT_TRUE(noDelay);
    }
    EXPECT_EQ(accepted, 1);
}

TEST(Server, TemporaryAcceptErrorsAreLoggedAndRetriedWithBackOff) {
    Server server([](ResponseWriter&, Request&) {});
    ASSERT_TRUE(server.Listen("127.0.0.1:0"));
    int port = server.Port();
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // The descriptors are used up in a child, which inherits the listener, so the test process
    // itself can still open what it needs.
    pid_t child = ::fork();
    if (child == 0) {
        // Uses up every descriptor (the server's own were opened with its
        // listener), so accepting fails with EMFILE.
        ::dup2(output[1], 2);
        // A low limit keeps the loop below short.
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // Runs until dup fails, which means that no number under the limit is free for an accepted
        // connection.
        while (::dup(0) >= 0) {
        }
        server.Serve();
        ::_exit(0);
    }
    ::close(output[1]);
    // The kernel completes the connection from the listener's backlog, so connecting works
    // although the child cannot accept it. The write end of the pipe was closed in this process
    // first; otherwise read would not see the end if the child died early.
    RawConnection client(port);
    std::string log;
    char buffer[512];
    // One read may bring part of a line or several, so the loop counts line ends. Three lines are
    // enough to show the delay doubling from 5 to 10 to 20 ms.
    while (std::count(log.begin(), log.end(), '\n') < 3) {
        ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        log.append(buffer, n);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(output[0]);
    const std::string prefix = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: accept tcp 127\.0\.0\.1:)" +
                               std::to_string(port) + ": accept4: too many open files; retrying in ";
    EXPECT_TRUE(std::regex_search(log, std::regex("^" + prefix + "5ms\n" + prefix + "10ms\n" + prefix + "20ms\n")))
        << log;
}

TEST(Server, CloseEndsServingAndTheConnections) {
    std::promise<void> firstRead;
    std::promise<std::string> secondRead;
    Server server([&](ResponseWriter&, Request& r) {
        char buffer[16];
        // The client sends 3 of the 10 declared bytes, so after "abc" the body still lacks 7 and
        // the next Read has to wait.
        r.Body().Read(buffer);
        firstRead.set_value();
        auto result = r.Body().Read(buffer);  // waits for the rest of the body
        secondRead.set_value(result.error ? result.error->text : "no error");
    });
    ASSERT_TRUE(server.Listen("127.0.0.1:0"));
    std::promise<Status> served;
    std::thread serving([&] { served.set_value(server.Serve()); });
    RawConnection client(server.Port());
    client.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    // Makes sure the handler is running before Close, so that Close meets a connection in use and
    // not an idle one.
    firstRead.get_future().wait();
    server.Close();
    // Close must wake the blocked Read, and a body cut short is an error, not a normal end.
    EXPECT_EQ(secondRead.get_future().get(), "unexpected EOF");
    auto status = served.get_future().get();
    // Serve returns an error even for a requested stop, so callers have to tell this text from a
    // real failure.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "http: Server closed");
    serving.join();
}

TEST(Server, AThrowingHandlerCostsOnlyItsConnection) {
    // Created before the server so that the log line of the failing handler is caught.
    StderrCapture capture;
    TestServer server([](ResponseWriter& w, Request& r) {
        if (r.Path == "/throw") throw std::runtime_error("boom");
        w.Write("ok");
    });
    RawConnection failing(server.Port());
    failing.Send("GET /throw HTTP/1.1\r\n\r\n");
    // The client gets no further answer, only the end of the connection.
    EXPECT_TRUE(failing.PeerClosed());
    RawConnection next(server.Port());
    next.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(next.ReadResponse().body, "ok");
    EXPECT_TRUE(std::regex_search(capture.Text(), std::regex(R"(http: handler failed for 127\.0\.0\.1:\d+: boom\n)")))
        << capture.Text();
}

TEST(RequestContext, IsCancelledWhenTheHandlerReturns) {
    sync::ContextPtr context;
    TestServer server([&](ResponseWriter& w, Request& r) {
        EXPECT_FALSE(r.Context()->Done());
        // Keeps the context beyond the request, to look at it once the handler is done.
        context = r.Context();
        w.Write("ok");
    });
    RawConnection client(server.Port());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, "ok");
    ASSERT_TRUE(context);
    // There is no wait before this check, so it relies on the context being cancelled before the
    // client has the whole answer.
    EXPECT_TRUE(context->Done());
}

TEST(RequestContext, IsCancelledWhenTheClientGoesAway) {
    // One request without a body and one whose body is read to its end, since the close can only
    // be noticed behind the body.
    for (const std::string request : {"GET / HTTP/1.1\r\n\r\n", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"}) {
        std::promise<bool> cancelled;
        TestServer server([&](ResponseWriter&, Request& r) {
            char buffer[8];
            while (r.Body().Read(buffer).ok()) {
            }
            // True when the context is cancelled within the guard time, so a missed cancel fails
            // the test and does not block it.
            cancelled.set_value(r.Context()->WaitFor(kzr::test::kGuard));
        });
        {
            RawConnection client(server.Port());
            // The client leaves the block at once and closes without reading an answer, while the
            // handler may still be waiting.
            client.Send(request);
        }
        EXPECT_TRUE(cancelled.get_future().get()) << request;
    }
}

TEST(RequestContext, BytesOfANextRequestDoNotCancel) {
    std::promise<void> started, proceed;
    std::promise<bool> cancelled;
    TestServer server([&](ResponseWriter&, Request& r) {
        // A later request must not touch the promises, because setting one twice throws.
        if (r.Path != "/first") return;
        started.set_value();
        proceed.get_future().wait();
        cancelled.set_value(r.Context()->Done());
    });
    {
        RawConnection client(server.Port());
        client.Send("GET /first HTTP/1.1\r\n\r\n");
        // The first handler has to be running before more bytes arrive, or they would not meet a
        // request in progress.
        started.get_future().wait();
        // These bytes lie unread in front of the close that follows, so what the server finds on
        // the socket is data and not the end of the connection.
        client.Send("GET /second HTTP/1.1\r\n\r\n");
    }
    // The watcher has had a moment to look at the socket; a wrong cancel
    // would show now (a slow machine can only hide it, never fake it).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    proceed.set_value();
    EXPECT_FALSE(cancelled.get_future().get());
}

}  // namespace
}  // namespace platform::http::testing
