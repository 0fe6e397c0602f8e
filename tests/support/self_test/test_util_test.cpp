// Checks the shared test helpers against canned bytes and real children, so
// the tests built on them can trust what they read.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace kzr::test {
namespace {

// Accepts one connection on a free port, sends `reply` once the client has
// sent something, then closes.
class CannedServer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, even if accept has not been reached.
    explicit CannedServer(std::string reply) {
        // Port 0: the kernel picks a port that no one else holds.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        listen(listener_, 4);
        // Reads back the port that the kernel chose for port 0.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, reply = std::move(reply)] {
            int fd = accept(listener_, nullptr, nullptr);
            char byte;
            // Waiting for a byte keeps the reply from going out before the client has sent
            // something. The odd cast silences the warning about an unused write result.
            if (read(fd, &byte, 1) == 1) (void)!write(fd, reply.data(), reply.size());
            close(fd);
        });
    }
    ~CannedServer() {
        // Blocks until the thread has served its one client, so a test that creates a server must
        // also connect to it.
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }

private:
    int port_ = 0;
    int listener_;
    std::thread thread_;
};

// All five responses arrive as one stream, so comparing raw after each read shows that the reader
// stopped exactly at a response's end and left the rest buffered.
TEST(RawConnectionTest, ReadsPipelinedResponsesOneByOne) {
    // The chunks of 3 and 2 bytes join to "abcde". The second size carries an extension and a
    // trailer follows the last chunk; neither may reach the body, but both belong to raw.
    const std::string first =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: one\r\n\r\n"
        "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
    const std::string second = "HTTP/1.1 404 Not Found\r\ncontent-length: 5\r\n\r\nhello";
    const std::string third = "HTTP/1.1 204 No Content\r\n\r\n";
    // Announces 9 bytes that never follow, as an answer to HEAD does. Read without head=true, it
    // would swallow the first 9 bytes of the next response.
    const std::string fourth = "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n";
    // With neither a length nor chunks, the body runs until the connection closes, so this
    // response has to come last.
    const std::string last = "HTTP/1.0 200 OK\r\n\r\nuntil close";
    CannedServer server(first + second + third + fourth + last);
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send("x"));

    RawResponse r = connection.ReadResponse();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.chunked);
    EXPECT_EQ(r.body, "abcde");
    EXPECT_EQ(r.raw, first);
    EXPECT_EQ(r.header("x-a"), "one");

    r = connection.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.header("Content-Length"), "5");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.raw, second);

    EXPECT_EQ(connection.ReadResponse().raw, third);
    EXPECT_EQ(connection.ReadResponse(/*head=*/true).raw, fourth);

    r = connection.ReadResponse();
    EXPECT_EQ(r.body, "until close");
    EXPECT_EQ(r.raw, last);
    EXPECT_TRUE(connection.PeerClosed());
}

TEST(RawConnectionTest, ReportsACutResponse) {
    // Announces 10 bytes but sends 5 before closing. The reader must report an error and still
    // hand over the 5 that came.
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send("x"));
    RawResponse r = connection.ReadResponse();
    EXPECT_NE(r.error, "");
    EXPECT_EQ(r.body, "short");
}

TEST(ChildProcessTest, CapturesOutputEnvironmentDirectoryAndExitCode) {
    ScopedTempDir dir;
    // EXTRA is given twice to show that the later entry replaces the earlier one. The variable and
    // the directory go to standard error, which also shows that the two streams are kept apart.
    ChildProcess child({"/bin/sh", "-c", "echo out; echo \"$EXTRA\" >&2; pwd >&2; exit 3"},
                       {"EXTRA=first", "EXTRA=second"}, dir.Path());
    ChildProcess::ExitStatus status = child.Wait();
    EXPECT_EQ(status.code, 3);
    EXPECT_TRUE(status.exited());
    EXPECT_EQ(child.Stdout(), "out\n");
    EXPECT_EQ(child.Stderr(), "second\n" + dir.Path() + "\n");
}

TEST(ChildProcessTest, WaitsForOutputAndReportsTheEndingSignal) {
    // With exec the sleep takes over the shell's process, so the signal ends the sleep itself and
    // leaves no orphan behind. Waiting for "ready" first makes sure the child is running.
    ChildProcess child({"/bin/sh", "-c", "echo ready; exec sleep 60"});
    ASSERT_TRUE(child.WaitForOutput("ready", ChildProcess::Stream::Stdout));
    child.Signal(SIGTERM);
    ChildProcess::ExitStatus status = child.Wait();
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_FALSE(status.exited());
}

TEST(ChildProcessTest, WaitForOutputGivesUpWhenTheChildEnds) {
    ChildProcess child({"/bin/sh", "-c", "echo other"});
    // The child ends without writing the text, so the wait must return false soon, without using
    // up the hang guard or failing the test.
    EXPECT_FALSE(child.WaitForOutput("never"));
}

TEST(FilesTest, WriteThenRead) {
    ScopedTempDir dir;
    // The explicit length keeps the zero byte in the middle, which a plain C string would end at.
    std::string data("a\0b", 3);
    WriteFile(dir.File("f"), data);
    EXPECT_EQ(ReadFile(dir.File("f")), data);
}

}  // namespace
}  // namespace kzr::test
