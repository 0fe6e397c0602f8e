#include "platform/http/batch_sender.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// Both ends of a stream socketpair; the test's end reads what was sent.
struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    int Sender() const { return fds[1]; }
    void ClosePeer() {
        close(fds[0]);
        fds[0] = -1;
    }
    // Sends without waiting until the socket takes nothing more; returns the
    // bytes it took.
    size_t Fill() {
        // A small buffer, so filling it takes few sends.
        int size = 4096;
        EXPECT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
        const std::string filler(4096, 'f');
        size_t filled = 0;
        for (ssize_t n; (n = send(fds[1], filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
            filled += static_cast<size_t>(n);
        EXPECT_EQ(errno, EAGAIN);
        return filled;
    }
    // Everything sent so far (the peer is read without waiting).
    std::string Received() {
        std::string all;
        char chunk[65536];
        for (ssize_t n; (n = recv(fds[0], chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) all.append(chunk, n);
        return all;
    }

    int fds[2] = {-1, -1};
};

struct Report {
    void* tag;
    ssize_t result;
};

std::vector<Report> SendAll(BatchSender& sender) {
    std::vector<Report> reports;
    sender.Send([&](void* tag, ssize_t result) { reports.push_back({tag, result}); });
    return reports;
}

// Runs every case through io_uring (true) and through plain sends (false).
class BatchSenderTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !sender.UsesRing())
            std::cout << "io_uring is not available here: the ring case runs with plain sends\n";
        if (!GetParam()) {
            EXPECT_FALSE(sender.UsesRing());
        }
    }

    BatchSender sender{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Modes, BatchSenderTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& mode) { return mode.param ? "Ring" : "Plain"; });

// One batch mixes sockets in every state; each outcome is reported with its
// own tag, in the order queued, and each peer gets exactly what was reported.
TEST_P(BatchSenderTest, ReportsEachOutcomeInQueueOrder) {
    enum class State { Open, Full, PeerClosed, NotASocket };
    struct Case {
        State state;
        std::string bytes;
        SocketPair pair;
        size_t filled = 0;
        int pipe[2] = {-1, -1};
    };
    std::vector<Case> cases(7);
    const std::pair<State, std::string> setups[] = {
        {State::Open, "first answer"},
        {State::Full, std::string(65536, 'x')},
        {State::Open, "second answer"},
        {State::PeerClosed, "to nobody"},
        {State::NotASocket, "to a pipe"},
        {State::Open, std::string(2000, 'y')},
        {State::Open, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        std::tie(c.state, c.bytes) = setups[i];
        int fd = c.pair.Sender();
        if (c.state == State::Full) c.filled = c.pair.Fill();
        if (c.state == State::PeerClosed) c.pair.ClosePeer();
        if (c.state == State::NotASocket) {
            ASSERT_EQ(pipe2(c.pipe, O_CLOEXEC | O_NONBLOCK), 0);
            fd = c.pipe[1];
        }
        sender.Add(fd, c.bytes, &c);
    }

    std::vector<Report> reports = SendAll(sender);

    ASSERT_EQ(reports.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(reports[i].tag, &c);
        ssize_t result = reports[i].result;
        switch (c.state) {
            case State::Open:
                EXPECT_EQ(result, static_cast<ssize_t>(c.bytes.size()));
                EXPECT_EQ(c.pair.Received(), c.bytes);
                break;
            case State::Full: {
                // Nothing taken, or part of it: never more, never an error.
                EXPECT_TRUE(result == -EAGAIN || (result > 0 && result < static_cast<ssize_t>(c.bytes.size())))
                    << result;
                size_t taken = result > 0 ? static_cast<size_t>(result) : 0;
                EXPECT_EQ(c.pair.Received(), std::string(c.filled, 'f') + c.bytes.substr(0, taken));
                break;
            }
            case State::PeerClosed:
                EXPECT_EQ(result, -EPIPE);  // and no SIGPIPE, or the test would be dead
                break;
            case State::NotASocket:
                EXPECT_EQ(result, -ENOTSOCK);
                close(c.pipe[0]);
                close(c.pipe[1]);
                break;
        }
    }
}

// More sends than one ring submission holds: all arrive, in order on each
// socket, and all are reported in order.
TEST_P(BatchSenderTest, SendsMoreThanOneSubmissionHolds) {
    constexpr int kSockets = 3, kSends = 300;
    std::vector<SocketPair> pairs(kSockets);
    std::vector<std::string> bytes(kSends);
    std::vector<std::string> expected(kSockets);
    for (int i = 0; i < kSends; ++i) {
        bytes[i] = "send " + std::to_string(i) + ";";
        sender.Add(pairs[i % kSockets].Sender(), bytes[i], &bytes[i]);
        expected[i % kSockets] += bytes[i];
    }

    std::vector<Report> reports = SendAll(sender);

    ASSERT_EQ(reports.size(), static_cast<size_t>(kSends));
    for (int i = 0; i < kSends; ++i) {
        EXPECT_EQ(reports[i].tag, &bytes[i]) << i;
        EXPECT_EQ(reports[i].result, static_cast<ssize_t>(bytes[i].size())) << i;
    }
    for (int s = 0; s < kSockets; ++s) EXPECT_EQ(pairs[s].Received(), expected[s]) << s;
}

// Nothing queued reports nothing, and a batch once sent is not sent again.
TEST_P(BatchSenderTest, EmptySendReportsNothing) {
    EXPECT_TRUE(SendAll(sender).empty());

    SocketPair pair;
    const std::string bytes = "once";
    sender.Add(pair.Sender(), bytes, nullptr);
    EXPECT_EQ(SendAll(sender).size(), 1u);
    EXPECT_TRUE(SendAll(sender).empty());
    EXPECT_EQ(pair.Received(), bytes);
}

// A report may queue the next batch's sends; they wait for the next Send.
TEST_P(BatchSenderTest, SendsQueuedWhileReportingGoWithTheNextBatch) {
    SocketPair pair;
    const std::string first = "first;", second = "second;";
    sender.Add(pair.Sender(), first, nullptr);
    int reports = 0;
    sender.Send([&](void*, ssize_t) {
        ++reports;
        sender.Add(pair.Sender(), second, nullptr);
    });
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(pair.Received(), first);
    EXPECT_EQ(SendAll(sender).size(), 1u);
    EXPECT_EQ(pair.Received(), second);
}

}  // namespace
}  // namespace platform::http
