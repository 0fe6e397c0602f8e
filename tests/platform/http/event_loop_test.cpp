// Serving on event loops: handlers that block give their loop away so the
// loop's other connections go on, requests that finish on another thread
// hand their connection back in order, and idle or half-sent connections
// cost no thread.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/http/http_test_support.h"
#include "tests/support/stack_probe.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

using kzr::test::RawConnection;

size_t Cores() {
    cpu_set_t cores;
    EXPECT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    return static_cast<size_t>(CPU_COUNT(&cores));
}

// Counts handlers that have started and holds them until released.
class Gate {
public:
    void Arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void WaitForArrivals(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t arrived_ = 0;
    bool open_ = false;
};

struct BlockingCase {
    const char* name;
    std::string request;
    // What the handler does before it waits at the gate.
    std::function<void(ResponseWriter&, Request&)> before;
};

TEST(EventLoop, BlockedHandlersDoNotHoldUpTheLoopsOtherConnections) {
    const BlockingCase cases[] = {
        // Nothing tells the loop; its watchdog notices the handler running on.
        {"waits unseen", "GET /block HTTP/1.1\r\nHost: t\r\n\r\n", [](ResponseWriter&, Request&) {}},
        {"flushes first", "GET /block HTTP/1.1\r\nHost: t\r\n\r\n",
         [](ResponseWriter& w, Request&) {
             w.Write("early ");
             w.Flush();
         }},
        {"uses its context", "GET /block HTTP/1.1\r\nHost: t\r\n\r\n",
         [](ResponseWriter&, Request& r) { EXPECT_FALSE(r.Context()->Done()); }},
    };
    for (const auto& blocking : cases) {
        Gate gate;
        TestServer server([&](ResponseWriter& w, Request& r) {
            if (r.Path == "/block") {
                blocking.before(w, r);
                gate.Arrive();
            }
            w.Write("done");
        });
        // More blocked handlers than loops: without hand-offs every loop would be stuck.
        std::vector<std::unique_ptr<RawConnection>> blocked;
        for (size_t i = 0; i < 2 * Cores() + 1; ++i) {
            blocked.push_back(std::make_unique<RawConnection>(server.Port()));
            blocked.back()->Send(blocking.request);
        }
        gate.WaitForArrivals(blocked.size());
        for (int i = 0; i < 3 * static_cast<int>(Cores()); ++i) {
            RawConnection quick(server.Port());
            quick.Send("GET /quick HTTP/1.1\r\nHost: t\r\n\r\n");
            EXPECT_EQ(quick.ReadResponse().body, "done") << blocking.name;
        }
        gate.Open();
        for (auto& connection : blocked)
            EXPECT_TRUE(connection->ReadResponse().body.ends_with("done")) << blocking.name;
    }
}

TEST(EventLoop, ABodyThatHasNotArrivedDoesNotHoldUpOtherConnections) {
    TestServer server([](ResponseWriter& w, Request& r) {
        std::string body(5, '\0');
        size_t got = 0;
        while (got < body.size()) {
            auto result = r.Body().Read(std::span(body.data() + got, body.size() - got));
            got += result.count;
            if (!result.ok()) break;
        }
        w.Write(r.Method == "POST" ? body : "quick");
    });
    std::vector<std::unique_ptr<RawConnection>> uploads;
    for (size_t i = 0; i < 2 * Cores() + 1; ++i) {
        uploads.push_back(std::make_unique<RawConnection>(server.Port()));
        uploads.back()->Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\n");
    }
    for (int i = 0; i < 3 * static_cast<int>(Cores()); ++i) {
        RawConnection quick(server.Port());
        quick.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_EQ(quick.ReadResponse().body, "quick");
    }
    for (auto& upload : uploads) {
        upload->Send("hello");
        EXPECT_EQ(upload->ReadResponse().body, "hello");
    }
}

// A request that waits for a second or more gives the system back the pages
// its handler once went deep on, and goes on whole when its client comes.
TEST(EventLoop, ARequestThatWaitsLongGivesBackTheStackItWentDeepOn) {
    std::promise<uintptr_t> deepest;
    TestServer server([&](ResponseWriter& w, Request& r) {
        deepest.set_value(kzr::test::WriteDeepFrame());
        std::string body(5, '\0');
        size_t got = 0;
        while (got < body.size()) {
            auto result = r.Body().Read(std::span(body.data() + got, body.size() - got));
            got += result.count;
            if (!result.ok()) break;
        }
        w.Write(body);
    });
    RawConnection upload(server.Port());
    upload.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\n");
    uintptr_t address = deepest.get_future().get();
    if (kzr::test::kFramesOnTheirStack) {
        auto deadline = std::chrono::steady_clock::now() + kzr::test::kGuard;
        while (kzr::test::PageResident(address) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(kzr::test::PageResident(address));
    }
    upload.Send("hello");
    EXPECT_EQ(upload.ReadResponse().body, "hello");
}

TEST(EventLoop, PipelinedRequestsAroundOnesThatLeaveTheLoopAreAnsweredInOrder) {
    TestServer server([](ResponseWriter& w, Request& r) {
        w.Write(r.Path.substr(1));
        if (r.Path == "/flushes") {
            w.Flush();  // finishes on another thread
            w.Write(" more");
        }
    });
    const std::string pipeline =
        "GET /first HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /flushes HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /third HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /flushes HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /fifth HTTP/1.1\r\nHost: t\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawConnection>(server.Port()));
        clients.back()->Send(pipeline);
    }
    for (auto& client : clients) {
        for (const char* expected : {"first", "flushes more", "third", "flushes more", "fifth"})
            EXPECT_EQ(client->ReadResponse().body, expected);
        // The connection is back on its loop and reads on.
        client->Send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_EQ(client->ReadResponse().body, "again");
    }
}

// The client's end arriving with its last request, in the same segment or
// while a handler runs elsewhere, must not leave the connection waiting: the
// loop reads on until the end whenever the client may have sent it.
TEST(EventLoop, RequestsFollowedByTheClientsEndAreAnsweredAndTheConnectionCloses) {
    auto request = [](const std::string& path) { return "GET /" + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; };
    // Corked, the bytes wait for the FIN and leave in one segment with it.
    auto sendWithEnd = [](RawConnection& client, const std::string& bytes) {
        int one = 1;
        ::setsockopt(client.Fd(), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        client.Send(bytes);
        client.ShutdownWrite();
    };
    struct EndCase {
        const char* name;
        std::function<void(RawConnection&, Gate&)> send;
        std::vector<std::string> answers;
    };
    const EndCase cases[] = {
        {"one request and the end in one segment",
         [&](RawConnection& c, Gate& gate) {
             gate.Open();
             sendWithEnd(c, request("a"));
         },
         {"a"}},
        {"pipelined requests and the end in one segment",
         [&](RawConnection& c, Gate& gate) {
             gate.Open();
             sendWithEnd(c, request("a") + request("b") + request("c"));
         },
         {"a", "b", "c"}},
        {"the end with a request after an answered one",
         [&](RawConnection& c, Gate& gate) {
             gate.Open();
             c.Send(request("a"));
             EXPECT_EQ(c.ReadResponse().body, "a");
             sendWithEnd(c, request("b"));
         },
         {"b"}},
        {"the end with a request while a handler blocks elsewhere",
         [&](RawConnection& c, Gate& gate) {
             c.Send(request("block"));
             gate.WaitForArrivals(1);
             sendWithEnd(c, request("b"));
             // Gives the loop's new owner the moment to see the segment
             // while the request is still busy; the answers are the same
             // either way.
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             gate.Open();
         },
         {"block", "b"}},
    };
    for (const auto& end : cases) {
        std::atomic<Gate*> current;
        TestServer server([&](ResponseWriter& w, Request& r) {
            if (r.Path == "/block") {
                EXPECT_FALSE(r.Context()->Done());  // hands the loop on
                current.load()->Arrive();
            }
            w.Write(r.Path.substr(1));
        });
        // Connections go to the loops in turn, so each loop sees the case.
        for (int i = 0; i < 2 * static_cast<int>(Cores()); ++i) {
            Gate gate;
            current = &gate;
            RawConnection client(server.Port());
            end.send(client, gate);
            for (const auto& answer : end.answers) EXPECT_EQ(client.ReadResponse().body, answer) << end.name;
            EXPECT_TRUE(client.PeerClosed()) << end.name;
        }
    }
}

TEST(EventLoop, HalfSentHeadsWaitWithoutHoldingUpOthers) {
    TestServer server([](ResponseWriter& w, Request& r) { w.Write(r.Headers.Get("X-Name")); });
    const std::string head = "GET / HTTP/1.1\r\nHost: t\r\nX-Name: ";
    std::vector<std::unique_ptr<RawConnection>> partial;
    for (int i = 0; i < 300; ++i) {
        partial.push_back(std::make_unique<RawConnection>(server.Port()));
        partial.back()->Send(head.substr(0, static_cast<size_t>(i) % head.size() + 1));
    }
    RawConnection whole(server.Port());
    whole.Send(head + "whole\r\n\r\n");
    EXPECT_EQ(whole.ReadResponse().body, "whole");
    for (size_t i = 0; i < partial.size(); ++i) {
        partial[i]->Send(head.substr(i % head.size() + 1) + std::to_string(i) + "\r\n\r\n");
        EXPECT_EQ(partial[i]->ReadResponse().body, std::to_string(i));
    }
}

}  // namespace
}  // namespace platform::http::testing
