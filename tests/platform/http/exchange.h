// One request against a fresh server, read back as exact bytes.
#pragma once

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

}  // namespace platform::http::testing
