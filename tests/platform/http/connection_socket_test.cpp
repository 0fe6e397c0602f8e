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

// A stream whose client stops reading keeps the short rest of its last send
// rather than waiting inside it, so it can let its read buffer go; the rest
// leaves first once the client reads, and every byte arrives in order.
TEST(ConnectionSocket, AStalledSendKeepsItsShortRestUntilTheClientReads) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string sent;
    std::string received;
    {
        ConnectionSocket socket(fds[0], "local", "remote");
        socket.KeepUnsentRest(true);
        for (int i = 0; i < 10000 && socket.DeferredOutput().empty(); ++i) {
            std::string piece(4096, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(socket.Send({piece}));
            sent += piece;
        }
        ASSERT_FALSE(socket.DeferredOutput().empty());
        EXPECT_LE(socket.DeferredOutput().size(), 4096u);
        EXPECT_FALSE(socket.Writable());
        EXPECT_EQ(socket.SendRoom(), 0u);

        std::thread reader([&] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
        });
        socket.AwaitWritable();
        EXPECT_TRUE(socket.DeferredOutput().empty());
        socket.KeepUnsentRest(false);
        ASSERT_TRUE(socket.Send({"end"}));
        sent += "end";
        EXPECT_TRUE(socket.SendEnd());
        reader.join();
    }
    ::close(fds[1]);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace platform::http
