// One request against a fresh server, read back as exact bytes.
#pragma once

#include <span>
#include <string>

#include "platform/http/handler.h"

namespace platform::http::testing {

struct Outcome {
    std::string raw;          // the response, Date value replaced by "X"
    bool closed = false;      // the server closed the connection after it
    std::string diagnostics;  // what the server wrote to standard error meanwhile
};

// Sends `request` to a server running `handler` (and answering "/ping" with
// "pong", which tells whether the connection still serves after the answer).
Outcome Exchange(Handler handler, const std::string& request, bool head = false);

inline const std::string kGet = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
inline const std::string kHead = "HEAD / HTTP/1.1\r\nHost: t\r\n\r\n";

// A handler and the exact answer that request gets from it.
struct ExactCase {
    std::string name;
    Handler handler;
    std::string expected;  // with "Date: X"
    bool closes = false;
    std::string request = kGet;
    std::string diagnostic = {};  // the one stderr line expected, if any
};

// Runs each case through Exchange and checks the bytes, whether the
// connection closed, and the diagnostic (a time-stamped line, or none).
void ExpectExactAnswers(std::span<const ExactCase> cases);

}  // namespace platform::http::testing
