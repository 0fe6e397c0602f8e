// Answers finished on an event loop, and the loop's log entries, wait for the
// end of the batch of events: the entries must still reach their file before
// the answers they tell of, a client that reads slowly still gets every answer
// whole and in order, and a process about to exit can wait for the answers
// still under way.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/line_logger.h"
#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

using kzr::test::RawConnection;

// A pipe whose read end takes whatever has been written, without waiting.
class LogPipe {
public:
    LogPipe() {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~LogPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int WriteEnd() const { return fds_[1]; }
    const std::string& Written() {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(n));
        return text_;
    }

private:
    int fds_[2];
    std::string text_;
};

TEST(DeferredAnswers, EachLogEntryIsWrittenBeforeTheAnswerItTellsOf) {
    struct Case {
        const char* name;
        // What the handler does after it logged and wrote its body.
        std::function<void(ResponseWriter&, Request&)> after;
    };
    const Case cases[] = {
        {"answer ended by the server", [](ResponseWriter&, Request&) {}},
        {"answer ended by the handler", [](ResponseWriter& w, Request&) { w.Finish(); }},
        {"handler that gives its loop away", [](ResponseWriter&, Request& r) { EXPECT_FALSE(r.Context()->Done()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogPipe pipe;
        log::LineLogger logger(pipe.WriteEnd(), "", log::Newline::Always);
        TestServer server([&](ResponseWriter& w, Request& r) {
            logger.Print("served " + r.Path);
            (void)w.Write(r.Path);
            c.after(w, r);
        });
        // Several connections, so the loops have batches of several
        // answers, each with pipelined requests.
        constexpr int kConnections = 8;
        constexpr int kRequests = 20;
        std::vector<std::unique_ptr<RawConnection>> clients;
        for (int i = 0; i < kConnections; ++i) {
            clients.push_back(std::make_unique<RawConnection>(server.Port()));
            std::string requests;
            for (int j = 0; j < kRequests; ++j)
                requests += "GET /" + std::to_string(i) + "-" + std::to_string(j) + " HTTP/1.1\r\nHost: t\r\n\r\n";
            ASSERT_TRUE(clients.back()->Send(requests));
        }
        for (int j = 0; j < kRequests; ++j) {
            for (int i = 0; i < kConnections; ++i) {
                std::string path = "/" + std::to_string(i) + "-" + std::to_string(j);
                ASSERT_EQ(clients[i]->ReadResponse().body, path);
                EXPECT_NE(pipe.Written().find("served " + path + "\n"), std::string::npos) << path;
            }
        }
    }
}

TEST(DeferredAnswers, AClientThatReadsLateGetsEveryAnswerWholeAndInOrder) {
    // Answers just short of the size that would make them chunked, so each
    // is deferred whole for the round's send.
    const std::string body(2000, 'x');
    TestServer server([&](ResponseWriter& w, Request& r) { (void)w.Write(body + r.Path); });
    // Megabytes of answers, and nothing read for a while: the deferred answers
    // soon find the socket full, and the rest of them must wait for the
    // client rather than be lost or reordered.
    RawConnection client(server.Port());
    constexpr int kRequests = 3000;
    std::thread sender([&] {
        std::string requests;
        for (int i = 0; i < kRequests; ++i) requests += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
        EXPECT_TRUE(client.Send(requests));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < kRequests; ++i) {
        auto answer = client.ReadResponse();
        ASSERT_EQ(answer.body, body + "/" + std::to_string(i)) << answer.error;
    }
    sender.join();
}

TEST(DeferredAnswers, AwaitAnswersWaitsForAHandlerThatLeftItsLoop) {
    std::promise<void> counted;
    TestServer server([&](ResponseWriter& w, Request& r) {
        EXPECT_FALSE(r.Context()->Done());  // gives the loop away
        counted.set_value();                // as a request counter would, before the handler ends
        // More than the sockets hold, so the handler waits for the client.
        (void)w.Write(std::string(16 << 20, 'x'));
    });
    RawConnection client(server.Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    counted.get_future().wait();
    auto awaited = std::async(std::launch::async, [] { Server::AwaitAnswers(); });
    EXPECT_EQ(awaited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(client.ReadResponse().body.size(), size_t{16} << 20);
    awaited.get();
}

}  // namespace
}  // namespace platform::http::testing
