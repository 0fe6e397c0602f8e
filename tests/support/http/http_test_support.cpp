/*
 * Serves a handler on a background thread and redirects descriptor 2 to a temporary file.
 * TestServer closes its server before joining, as the join waits for Serve to return.
 * StderrCapture puts the old descriptor back and removes the file when it ends.
 */
#include "tests/support/http/http_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace platform::http::testing {

TestServer::TestServer(Handler handler) : server_(std::move(handler)) {
    // Listening before the thread starts means Port() is settled and clients can connect once the
    // constructor returns.
    auto listening = server_.Listen("127.0.0.1:0");
    EXPECT_TRUE(listening) << listening.error().text;
    serving_ = std::thread([this] { server_.Serve(); });
}

TestServer::~TestServer() {
    server_.Close();
    serving_.join();
}

StderrCapture::StderrCapture() {
    char path[] = "/tmp/http-stderr-XXXXXX";
    int fd = ::mkstemp(path);
    path_ = path;
    ::fflush(stderr);
    // Keeps the original standard error open for the destructor, since dup2 replaces descriptor 2.
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    ::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::unlink(path_.c_str());
}

std::string StderrCapture::Text() const { return kzr::test::ReadFile(path_); }

std::string WithoutDate(const std::string& raw) {
    static const std::regex date("\r\nDate: [^\r]*\r\n");
    return std::regex_replace(raw, date, "\r\nDate: X\r\n", std::regex_constants::format_first_only);
}

}  // namespace platform::http::testing
