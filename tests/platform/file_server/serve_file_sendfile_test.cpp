// ServeFile hands whole files and single ranges to a writer that can send
// file bytes itself, and writes multipart bodies through Write.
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

TEST(ServeFileSendfileTest, WholeFilesAndSingleRangesGoThroughSendFile) {
    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("ten.bin"), "0123456789");
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {"0123456789"}},
        {"bytes=3-5", {"345"}},
        {"bytes=0-0,-1", {}},
    };
    for (const auto& [range, sent] : cases) {
        Request request;
        request.Method = "GET";
        request.Path = "/ten.bin";
        if (!range.empty()) request.Headers.Set("Range", range);
        RecordingWriter writer;
        ServeFile(writer, request, dir.File("ten.bin"));
        EXPECT_EQ(writer.sent, sent) << range;
        EXPECT_EQ(writer.written.empty(), !sent.empty()) << range;
        EXPECT_EQ(writer.status, range.empty() ? 200 : 206) << range;
    }
}

}  // namespace
}  // namespace platform::http
