// A server on a free 127.0.0.1 port serving one handler for the length of a
// test, and a capture of the process's standard error for diagnostics.
#pragma once

#include <string>
#include <thread>

#include "platform/http/server.h"

namespace platform::http::testing {

class TestServer {
public:
    explicit TestServer(Handler handler);
    ~TestServer();

    int Port() const { return server_.Port(); }

private:
    Server server_;
    std::thread serving_;
};

// Sends standard error to a file while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();

    std::string Text() const;

private:
    std::string path_;
    int saved_;
};

// The response with its Date value replaced by "X", for exact comparisons.
std::string WithoutDate(const std::string& raw);

}  // namespace platform::http::testing
