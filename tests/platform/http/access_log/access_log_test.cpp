/*
 * Tests the access log at two levels: the text of single lines built from fixed records, and whole
 * requests sent to a real server on loopback. There the handler runs, the server hands a record to
 * the observer, the observer writes the line, and only then does the answer reach the client. The
 * tests lean on that order and read the file as soon as Exchange returns, without waiting. The log
 * must outlive the LoggingServer, whose observer holds it by reference, so each test opens the log
 * first.
 */
#include "platform/http/access_log/access_log.h"

#include <signal.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "tests/support/test_util.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using kzr::test::RawConnection;
using kzr::test::ReadFile;

// Splits the file at newlines and keeps empty lines. Text after the last newline is not returned
// but fails the test, as every record must end its line.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = ReadFile(path), line;
    for (char c : text) {
        if (c != '\n') {
            line.push_back(c);
        } else {
            // The exchange hands over the finished line and leaves an empty string to collect the
            // next one.
            lines.push_back(std::exchange(line, {}));
        }
    }
    EXPECT_EQ(line, "") << "an unfinished line";
    return lines;
}

TEST(AccessLogLine, HoldsEachFieldAndStaysOneValidJsonLine) {
    struct Case {
        const char* name;
        RequestRecord record;
        std::string expected;
    };
    const Case cases[] = {
        {"a download",
         {.remoteAddr = "127.0.0.1:40000",
          .method = "GET",
          .rawPath = "/stream",
          .kind = "file",
          .status = 200,
          .bytesSent = 5,
          .bytesReceived = 0,
          .duration = 1234567ns},
         R"({"time":"2026-12-18T03:04:05.007Z","client":"127.0.0.1:40000","method":"GET","path":"/stream",)"
         R"("status":200,"bytes_sent":5,"bytes_received":0,"duration_ms":1.234,"kind":"file"})"},
        {"no kind, no answer, under a microsecond",
         {.remoteAddr = "[::1]:1",
          .method = "PUT",
          .rawPath = "/",
          .kind = "",
          .status = 0,
          .bytesReceived = 3,
          .duration = 999ns},
         R"({"time":"2026-12-18T03:04:05.007Z","client":"[::1]:1","method":"PUT","path":"/","status":0,)"
         R"("bytes_sent":0,"bytes_received":3,"duration_ms":0.000})"},
        {"quotes, backslashes, controls and malformed UTF-8 in request text",
         {.remoteAddr = "x",
          .method = "G\"ET",
          .rawPath = "/a\\b\n\r\t\x01\x7f/\xc3\xa9/\xff\xc3",
          .kind = "",
          .duration = 0ns},
         R"({"time":"2026-12-18T03:04:05.007Z","client":"x","method":"G\"ET",)"
         R"("path":"/a\\b\n\r\t\u0001\u007f/é/\ufffd\ufffd","status":0,"bytes_sent":0,"bytes_received":0,)"
         R"("duration_ms":0.000})"},
    };
    for (const auto& c : cases) EXPECT_EQ(AccessLog::Line(c.record, 1797563045007), c.expected) << c.name;
}

// A server that logs to an access log while the test lives.
class LoggingServer {
public:
    explicit LoggingServer(AccessLog& log)
        : server_([](ResponseWriter& w, Request& r) {
              r.SetKind(r.Path == "/secret" ? "login" : "file");
              // Long enough for the loop to be handed on: the answer then
              // leaves from a thread that no longer owns the loop.
              if (r.Path == "/slow") std::this_thread::sleep_for(50ms);
              std::string body;
              char buffer[256];
              // An error is the only way out of this loop, so the end of the body has to arrive as
              // one. The bytes are appended before the error is tested, so a read that brings both
              // loses nothing.
              for (;;) {
                  auto read = r.Body().Read(buffer);
                  body.append(buffer, read.count);
                  if (read.error) break;
              }
              w.Write("hello");
          }) {
        server_.SetObserver([&log](const RequestRecord& record) {
            // A slow observer: the answer still waits for its line.
            if (record.rawPath == "/slow") std::this_thread::sleep_for(20ms);
            log.Record(record);
        });
        // Port 0 lets the system pick a free port, which Exchange then asks for. Listening before
        // the thread starts means a client can connect even if Serve is not yet running.
        EXPECT_TRUE(server_.Listen("127.0.0.1:0"));
        serving_ = std::thread([this] { server_.Serve(); });
    }
    ~LoggingServer() {
        // Close makes Serve return, so the join can end. Both must come before the members go,
        // since destroying a thread that is still joinable terminates the process.
        server_.Close();
        serving_.join();
    }
    // Sends one request on a connection of its own and reads the answer.
    kzr::test::RawResponse Exchange(std::string_view request, bool head = false) {
        RawConnection connection(server_.Port());
        connection.Send(request);
        return connection.ReadResponse(head);
    }

private:
    Server server_;
    std::thread serving_;
};

// The word hunter2 is sent once in a query and once in a body, and the whole file is searched for
// it at the end.
TEST(AccessLog, WritesALinePerRequestBeforeItsAnswerAndNoQueryOrBody) {
    kzr::test::ScopedTempDir dir;
    std::string path = dir.Path() + "/access.log";
    auto log = AccessLog::Open(path);
    ASSERT_TRUE(log) << log.error().text;
    LoggingServer server(**log);

    EXPECT_EQ(server.Exchange("GET /files/a?token=hunter2 HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    auto lines = Lines(path);  // the line is out before the answer
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("method":"GET","path":"/files/a","status":200,"bytes_sent":5,"bytes_received":0,)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(R"("kind":"file"})"), std::string::npos) << lines[0];

    server.Exchange("POST /secret HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\npassword=hunter2");
    // An answer to HEAD carries no body, so the reader is told not to expect one. The handler
    // still writes hello, yet the line must count 0 bytes sent.
    server.Exchange("HEAD /files/a HTTP/1.1\r\nHost: x\r\n\r\n", true);
    lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(R"("status":200,"bytes_sent":5,"bytes_received":16,)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(R"("method":"HEAD","path":"/files/a","status":200,"bytes_sent":0,)"), std::string::npos)
        << lines[2];
    EXPECT_EQ(ReadFile(path).find("hunter2"), std::string::npos);

    // The observer sleeps 20 ms before it records this request. Had the answer left first, the
    // file would most likely still hold three lines here.
    EXPECT_EQ(server.Exchange("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    lines = Lines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find(R"("path":"/slow","status":200,)"), std::string::npos) << lines[3];
}

// A rename does not disturb an open file, so /second still lands in access.log.1. Only the hangup
// makes the log open its path again, which puts /third in a new file. The exact counts, two and
// one, show that no line is lost or written twice.
TEST(AccessLog, ReopensAtItsPathAfterHangup) {
    kzr::test::ScopedTempDir dir;
    std::string path = dir.Path() + "/access.log";
    auto log = AccessLog::Open(path);
    ASSERT_TRUE(log) << log.error().text;
    LoggingServer server(**log);

    server.Exchange("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    server.Exchange("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(::raise(SIGHUP), 0);  // the process goes on
    server.Exchange("GET /third HTTP/1.1\r\nHost: x\r\n\r\n");

    auto rotated = Lines(path + ".1");
    ASSERT_EQ(rotated.size(), 2u);
    EXPECT_NE(rotated[1].find("/second"), std::string::npos);
    auto current = Lines(path);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(current[0].find("/third"), std::string::npos);
}

// /dev/full opens normally but fails every write for lack of space. Each of the three requests
// therefore costs one line, and the client must notice nothing.
TEST(AccessLog, AFullDiskDropsAndCountsLinesButFailsNoRequest) {
    auto log = AccessLog::Open("/dev/full");
    ASSERT_TRUE(log) << log.error().text;
    LoggingServer server(**log);
    for (int i = 0; i < 3; ++i) {
        auto answer = server.Exchange("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "hello");
    }
    EXPECT_EQ((*log)->DroppedLines(), 3u);
}

TEST(AccessLog, AnUnwritablePathIsAnErrorAtOpen) {
    auto log = AccessLog::Open("/nonexistent-dir/access.log");
    ASSERT_FALSE(log);
    // The message is compared whole, so its wording, with the path and the reason in lower case,
    // is part of what callers may rely on.
    EXPECT_EQ(log.error().text, "access log: open /nonexistent-dir/access.log: no such file or directory");
}

}  // namespace
}  // namespace platform::http
