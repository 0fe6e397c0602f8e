// ServeFile hands whole files and single ranges of a large file to a writer
// that can send file bytes itself, and they arrive intact over a connection;
// a small file, read once, and multipart bodies go through Write.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/http/file_body_writer.h"
#include "platform/http/files/file_server.h"
#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http {
namespace {

using testing::TestServer;
using testing::WithoutDate;

// Offers both ways of sending a body and records them apart, so that a test can tell which one
// ServeFile chose. It needs no connection.
class RecordingWriter : public ResponseWriter, public FileBodyWriter {
public:
    http::Header& Header() override { return header; }
    void WriteHeader(int code) override {
        // The first status stays, so the 200 implied by Write or SendFile does not replace a 206
        // set before.
        if (status == 0) status = code;
    }
    io::IoResult Write(std::string_view data) override {
        WriteHeader(200);
        written += data;
        return {data.size(), std::nullopt};
    }
    void Flush() override {}
    io::IoResult SendFile(int fd, int64_t offset, int64_t length) override {
        WriteHeader(200);
        std::string bytes(static_cast<size_t>(length), '\0');
        // pread takes the offset itself and leaves the descriptor's position alone. A failed read
        // is recorded as an empty string and a short one as the bytes it got, so either shows up
        // when the pieces are compared.
        ssize_t n = ::pread(fd, bytes.data(), bytes.size(), offset);
        sent.push_back(bytes.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
        return {sent.back().size(), std::nullopt};
    }

    http::Header header;
    int status = 0;
    std::string written;
    // One entry for each SendFile call, so expecting {large} also checks that the file went out in
    // a single call.
    std::vector<std::string> sent;
};

TEST(ServeFileSendfileTest, LargeWholeFilesAndSingleRangesGoThroughSendFile) {
    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("ten.bin"), "0123456789");
    // Well past the size up to which a file is held in memory (8 KiB).
    std::string large(64 << 10, '\0');
    // The letters repeat every 26 bytes, so bytes 3 to 5 are "def".
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    kzr::test::WriteFile(dir.File("large.bin"), large);
    struct Case {
        std::string file;
        std::string range;
        std::vector<std::string> sent;
        std::string written;  // checked unless multipart
    };
    // Both ends of a range are included: bytes=3-5 is three bytes. "bytes=0-0,-1" asks for the
    // first and the last byte, which makes two ranges and so a multipart body, even for the large
    // file.
    const Case cases[] = {
        {"ten.bin", "", {}, "0123456789"},       {"ten.bin", "bytes=3-5", {}, "345"},
        {"ten.bin", "bytes=0-0,-1", {}, ""},     {"large.bin", "", {large}, ""},
        {"large.bin", "bytes=3-5", {"def"}, ""}, {"large.bin", "bytes=0-0,-1", {}, ""},
    };
    for (const auto& c : cases) {
        Request request;
        request.Method = "GET";
        request.Path = "/" + c.file;
        // Without a range the header is left out altogether, and the status must be 200 instead of
        // 206.
        if (!c.range.empty()) request.Headers.Set("Range", c.range);
        RecordingWriter writer;
        ServeFile(writer, request, dir.File(c.file));
        std::string label = c.file + " " + c.range;
        EXPECT_EQ(writer.sent, c.sent) << label;
        // A multipart body also carries delimiters and part headers, so the test only asks that
        // something was written.
        bool multipart = c.range.find(',') != std::string::npos;
        if (multipart) EXPECT_NE(writer.written, "") << label;
        else EXPECT_EQ(writer.written, c.written) << label;
        EXPECT_EQ(writer.status, c.range.empty() ? 200 : 206) << label;
    }
}

TEST(ServeFileSendfileTest, WholeFilesAndSingleRangesArriveIntactOverAConnection) {
    kzr::test::ScopedTempDir dir;
    // 1048699 bytes; the extra 123 keep the end of the file off a round block size.
    const std::string file = kzr::test::RandomBytes((1 << 20) + 123, 7);
    kzr::test::WriteFile(dir.File("big.bin"), file);
    TestServer server([&](ResponseWriter& w, Request& r) {
        // Without this check the test could pass through plain Write and say nothing about
        // SendFile on a real connection.
        EXPECT_NE(dynamic_cast<FileBodyWriter*>(&w), nullptr);
        ServeFile(w, r, dir.Path() + r.Path);
    });
    kzr::test::RawConnection client(server.Port());  // one connection: each answer must end where it says

    client.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n");
    auto whole = client.ReadResponse();
    ASSERT_EQ(whole.error, "");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(file.size()));
    EXPECT_TRUE(whole.body == file) << "the body differs from the file";

    client.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\nRange: bytes=1000-700000\r\n\r\n");
    auto range = client.ReadResponse();
    ASSERT_EQ(range.error, "");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.header("Content-Range"), "bytes 1000-700000/" + std::to_string(file.size()));
    // 700000 - 1000 + 1 = 699001 bytes, as both ends count.
    EXPECT_TRUE(range.body == file.substr(1000, 699001)) << "the body differs from the range";

    client.Send("HEAD /big.bin HTTP/1.1\r\nHost: t\r\n\r\n");
    auto head = client.ReadResponse(true);
    ASSERT_EQ(head.error, "");
    // HEAD must answer with the headers of the GET. Cutting file.size() bytes off the end of the
    // raw GET answer leaves its head; the dates are left out because the two answers may fall in
    // different seconds.
    EXPECT_EQ(WithoutDate(head.raw), WithoutDate(whole.raw.substr(0, whole.raw.size() - file.size())));

    client.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\nRange: bytes=-5\r\n\r\n");
    // The last five bytes. This also shows that HEAD sent no body, since on this one connection
    // the stray bytes would be read here first.
    EXPECT_EQ(client.ReadResponse().body, file.substr(file.size() - 5));
}

}  // namespace
}  // namespace platform::http
