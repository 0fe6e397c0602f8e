// ServeFile hands whole files and single ranges of a large file to a writer
// that can send file bytes itself; a small file, read once, and multipart
// bodies go through Write.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/http/file_body_writer.h"
#include "platform/http/files/file_server.h"
#include "tests/support/test_util.h"

namespace platform::http {
namespace {

class RecordingWriter : public ResponseWriter, public FileBodyWriter {
public:
    http::Header& Header() override { return header; }
    void WriteHeader(int code) override {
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
        ssize_t n = ::pread(fd, bytes.data(), bytes.size(), offset);
        sent.push_back(bytes.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
        return {sent.back().size(), std::nullopt};
    }

    http::Header header;
    int status = 0;
    std::string written;
    std::vector<std::string> sent;
};

TEST(ServeFileSendfileTest, LargeWholeFilesAndSingleRangesGoThroughSendFile) {
    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("ten.bin"), "0123456789");
    // Well past the size up to which a file is held in memory (8 KiB).
    std::string large(64 << 10, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    kzr::test::WriteFile(dir.File("large.bin"), large);
    struct Case {
        std::string file;
        std::string range;
        std::vector<std::string> sent;
        std::string written;  // checked unless multipart
    };
    const Case cases[] = {
        {"ten.bin", "", {}, "0123456789"},       {"ten.bin", "bytes=3-5", {}, "345"},
        {"ten.bin", "bytes=0-0,-1", {}, ""},     {"large.bin", "", {large}, ""},
        {"large.bin", "bytes=3-5", {"def"}, ""}, {"large.bin", "bytes=0-0,-1", {}, ""},
    };
    for (const auto& c : cases) {
        Request request;
        request.Method = "GET";
        request.Path = "/" + c.file;
        if (!c.range.empty()) request.Headers.Set("Range", c.range);
        RecordingWriter writer;
        ServeFile(writer, request, dir.File(c.file));
        std::string label = c.file + " " + c.range;
        EXPECT_EQ(writer.sent, c.sent) << label;
        bool multipart = c.range.find(',') != std::string::npos;
        if (multipart) EXPECT_NE(writer.written, "") << label;
        else EXPECT_EQ(writer.written, c.written) << label;
        EXPECT_EQ(writer.status, c.range.empty() ? 200 : 206) << label;
    }
}

}  // namespace
}  // namespace platform::http
