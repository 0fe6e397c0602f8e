// The /live and /ready probes: /live answers at once; /ready checks the
// MongoDB server and the depot server side by side.
#pragma once

#include <functional>
#include <memory>

#include "dodozadi/internal/streaming/db/client.h"
#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/io/error.h"

namespace dodozadi::streaming {

using MongoClientFactory = std::function<platform::Result<std::unique_ptr<db::Client>>(const db::ClientOpts& opts)>;

// What /ready's MongoDB check makes its client with; db::NewClient by default
// (tests replace it).
extern MongoClientFactory newReadinessClient;

class StatusHandler {
public:
    using ResponseWriter = platform::http::ResponseWriter;
    using Request = platform::http::Request;

    SyncWaitGroup& Conns;
    streaming::Logger& Logger;

    // Serves "/live" and "/ready"; the router passes no other path.
    void ServeHTTP(ResponseWriter& w, Request& r);
    // Both checks side by side; the first error cancels the other and is returned.
    platform::Status ready(const Request& r);
    // A fresh client with short time-outs pings the server and is closed.
    platform::Status mongoUp(const Request& r);
    // "vx info" exits with status 0; killed when r's context ends.
    platform::Status vxUp(const Request& r);
};

}  // namespace dodozadi::streaming
