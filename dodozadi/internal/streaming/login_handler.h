// The /login endpoint: runs the depot client's login for the user named in the
// form and streams everything it prints back to the caller.
#pragma once

#include <string>
#include <vector>

#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace dodozadi::streaming {

class LoginHandler {
public:
    using ResponseWriter = platform::http::ResponseWriter;
    using Request = platform::http::Request;

    waitGroup& Conns;
    streaming::Logger& Logger;

    void ServeHTTP(ResponseWriter& w, Request& r);
    // Runs command (program name first) to its end, whatever the caller does,
    // with its standard output and error interleaved into the response.
    void streamCommand(ResponseWriter& w, Request& r, const std::vector<std::string>& command);
};

}  // namespace dodozadi::streaming
