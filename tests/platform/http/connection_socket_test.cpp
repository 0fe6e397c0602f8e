#include "platform/http/connection_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// Answers deferred for the event loop's round stop piling up: past a bound the
// sends go at once, in order after what is deferred, so a client that pipelines
// without reading meets back-pressure instead of a growing buffer.
TEST(ConnectionSocket, DeferredOutputStaysBoundedAndEveryByteLeavesInOrder) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
    });
    std::string sent;
    {
        ConnectionSocket socket(fds[0], "local", "remote");
        socket.DeferSends(true);
        size_t mostDeferred = 0;
        for (int i = 0; i < 2000; ++i) {
            std::string answer = "answer " + std::to_string(i) + " " + std::string(1000, 'x') + "\n";
            ASSERT_TRUE(socket.Send({answer}));
            sent += answer;
            mostDeferred = std::max(mostDeferred, socket.DeferredOutput().size());
        }
        socket.DeferSends(false);
        EXPECT_LT(mostDeferred, size_t{128} << 10);  // of 2 MB sent
        ASSERT_TRUE(socket.Send({}));                // what is still deferred
        EXPECT_TRUE(socket.DeferredOutput().empty());
        EXPECT_TRUE(socket.SendEnd());
        reader.join();
    }
    ::close(fds[1]);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace platform::http
