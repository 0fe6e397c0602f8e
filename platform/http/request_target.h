// The parts of a request target: origin form ("/p?q"), absolute form
// ("http://h/p?q"), authority form (CONNECT "host:port") and "*".
#pragma once

#include <string>
#include <string_view>

#include "platform/io/error.h"

namespace platform::http {

struct RequestTarget {
    std::string path;      // percent-decoded
    std::string rawPath;   // as received
    std::string rawQuery;  // after the first "?"
    bool hasQuery = false;
    std::string host;  // of the absolute and authority forms
};

Result<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target);

}  // namespace platform::http
