// File bytes sent by the response writer with sendfile: the writer's rules
// hold for them, and a client that goes away mid-file fails the writer for
// good.
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "platform/http/file_body_writer.h"
#include "tests/support/http/exchange.h"
#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

const std::string kPlain = "Content-Type: text/plain\r\n";
const std::string kTooLong = "http: wrote more than the declared Content-Length";

// Bytes that differ from one position to the next, so a misplaced window shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // Since 7 and 26 share no factor, 26 neighbouring positions in a block give 26 different
    // letters, and i / 26 shifts each following block by one. Position 0 is 'a', position 26 is
    // (182 + 1) % 26 = 1, so 'b'.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// Sends a window of the file at path through the writer's FileBodyWriter.
io::IoResult SendPath(ResponseWriter& w, const std::string& path, int64_t offset, int64_t length) {
    // Sending files is an extra interface of the writer, found by a cast at run time, and these
    // tests need the server's writer to have it.
    auto* sender = dynamic_cast<FileBodyWriter*>(&w);
    EXPECT_NE(sender, nullptr);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    // The descriptor is closed as soon as this returns, so even a window that only goes into the
    // buffer must have been read from the file by then.
    auto result = sender->SendFile(fd, offset, length);
    ::close(fd);
    return result;
}

void ExpectResult(const io::IoResult& result, size_t count, const std::string& error = {}) {
    EXPECT_EQ(result.count, count);
    // An empty expected text stands for success, since a result without an error is compared as
    // "".
    EXPECT_EQ(result.error ? result.error->text : "", error);
}

TEST(SendFile, KeepsTheResponseRules) {
    kzr::test::ScopedTempDir dir;
    const std::string path = dir.File("page");
    // 6 + 2994 makes 3000 bytes, and the leading tag lets the type be sniffed as HTML in the cases
    // that set none.
    const std::string file = "<html>" + Pattern(2994);
    kzr::test::WriteFile(path, file);

    // The cases differ in whether the head has already gone out when something is decided. Without
    // a declared length, 6 bytes still fit the buffer and get a computed Content-Length, while
    // 3000 bytes go out as one chunk whose size line "bb8" is 3000 in hexadecimal.
    const ExactCase cases[] = {
        {"buffered bytes go before the file window",
         [&](ResponseWriter& w, Request&) {
             // 3 buffered bytes plus a window of 2500. Were the file sent past the buffer, "pre"
             // would arrive behind it.
             w.Header().Set("Content-Length", "2503");
             w.Header().Set("Content-Type", "text/plain");
             w.Write("pre");
             ExpectResult(SendPath(w, path, 1, 2500), 2500);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 2503\r\n" + kPlain + "Date: X\r\n\r\npre" + file.substr(1, 2500)},
        {"a window that fits the buffer goes with bytes written after it",
         [&](ResponseWriter& w, Request&) {
             w.Header().Set("Content-Length", "9");
             w.Header().Set("Content-Type", "text/plain");
             // Offset 1 skips the "<", so the six bytes are "html>" and the first pattern letter.
             // They wait in the buffer, and "end" follows them to make 9.
             ExpectResult(SendPath(w, path, 1, 6), 6);
             w.Write("end");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n" + kPlain + "Date: X\r\n\r\n" + file.substr(1, 6) + "end"},
        {"without a status or a type: 200 and the type sniffed from the file",
         [&](ResponseWriter& w, Request&) {
             w.Header().Set("Content-Length", "3000");
             ExpectResult(SendPath(w, path, 0, 3000), 3000);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\n\r\n" + file},
        {"a window past the declared length is refused whole",
         [&](ResponseWriter& w, Request&) {
             w.Header().Set("Content-Length", "5");
             w.Header().Set("Content-Type", "text/plain");
             // 6 bytes against 5 declared: the count is 0 and nothing is charged, which is why the
             // next window of 5 still fits.
             ExpectResult(SendPath(w, path, 0, 6), 0, kTooLong);
             ExpectResult(SendPath(w, path, 0, 5), 5);
             // The declared length is used up now, so even one byte is too many.
             ExpectResult(SendPath(w, path, 0, 1), 0, kTooLong);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + kPlain + "Date: X\r\n\r\n" + file.substr(0, 5)},
        {"HEAD counts the window against the declared length and sends none of it",
         [&](ResponseWriter& w, Request&) {
             w.Header().Set("Content-Length", "3000");
             // The handler sees the same count as for GET, so it needs no special case for HEAD.
             // The file is still looked at, because the type in the answer is sniffed from it.
             ExpectResult(SendPath(w, path, 0, 3000), 3000);
             ExpectResult(SendPath(w, path, 0, 1), 0, kTooLong);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\n\r\n", false,
         kHead},
        {"204 takes no file bytes",
         [&](ResponseWriter& w, Request&) {
             w.WriteHeader(204);
             // The refusal comes from the status, before any length matters, and the answer has
             // neither a length nor a type.
             ExpectResult(SendPath(w, path, 0, 6), 0,
                          "http: request method or response status code does not allow body");
         },
         "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n"},
        {"without a declared length a short window gets a computed one",
         [&](ResponseWriter& w, Request&) { ExpectResult(SendPath(w, path, 0, 6), 6); },
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\n\r\n<html>"},
        {"without a declared length a long window is chunked",
         [&](ResponseWriter& w, Request&) { ExpectResult(SendPath(w, path, 0, 3000), 3000); },
         "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n"
         "bb8\r\n" +
             file + "\r\n0\r\n\r\n"},
        {"a file shorter than the window ends the body short and the connection",
         [&](ResponseWriter& w, Request&) {
             w.Header().Set("Content-Length", "3010");
             w.Header().Set("Content-Type", "text/plain");
             // The file ends 10 bytes before the window does. The head is already on its way with
             // 3010 in it, so closing the connection is the only way left to tell the client that
             // the body is short.
             ExpectResult(SendPath(w, path, 0, 3010), 3000, "unexpected EOF");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 3010\r\n" + kPlain + "Date: X\r\n\r\n" + file, true},
        {"a file shorter than a window that fits the buffer closes the connection too",
         [&](ResponseWriter& w, Request&) {
             w.Header().Set("Content-Length", "6");
             w.Header().Set("Content-Type", "text/plain");
             // Only 3 bytes remain after offset 2997. This window stays in the buffer, so the
             // shortfall is known before the head is sent, and the head can still say "Connection:
             // close".
             ExpectResult(SendPath(w, path, 2997, 6), 3, "unexpected EOF");
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 6\r\n" + kPlain + "Date: X\r\n\r\n" +
             file.substr(2997),
         true},
    };
    ExpectExactAnswers(cases);
}

TEST(SendFile, AClientGoneMidFileFailsTheWriterForGood) {
    kzr::test::ScopedTempDir dir;
    const std::string path = dir.File("sparse");
    const int64_t size = 64 << 20;  // far more than the socket buffers hold
    kzr::test::WriteFile(path, "");
    // Growing an empty file leaves a hole that reads as zeros, so the test gets its 64 MiB without
    // writing them.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    // Declared before the server, so it is destroyed after it and the handler's reference stays
    // valid.
    std::promise<std::pair<io::IoResult, io::IoResult>> results;
    TestServer server([&](ResponseWriter& w, Request&) {
        w.Header().Set("Content-Length", std::to_string(size));
        auto sent = SendPath(w, path, 0, size);
        // Writes once more after the failed send, to see that the writer remembers the error and
        // does not start afresh.
        results.set_value({sent, w.Write("y")});
    });
    {
        kzr::test::RawConnection client(server.Port());
        client.Send(kGet);
        size_t received = 0;
        // Reading 256 KiB first makes sure the file is really under way when the client leaves.
        while (received < (256u << 10)) {
            std::string more = client.ReadSome();
            ASSERT_FALSE(more.empty());
            received += more.size();
        }
    }  // closed with unread bytes: the server's next sends fail
    auto future = results.get_future();
    // A bounded wait turns a sender that never notices the lost client into a failure instead of a
    // hang.
    ASSERT_EQ(future.wait_for(kzr::test::kGuard), std::future_status::ready);
    auto [sent, later] = future.get();
    ASSERT_TRUE(sent.error);
    // Which of the two causes is reported depends on whether the reset reaches the server before
    // or during the send, so both are accepted.
    EXPECT_TRUE(std::regex_match(sent.error->text, std::regex(R"(write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: write: )"
                                                              R"((broken pipe|connection reset by peer))")))
        << sent.error->text;
    ASSERT_TRUE(later.error);
    EXPECT_EQ(later.error->text, sent.error->text);
}

}  // namespace
}  // namespace platform::http::testing
