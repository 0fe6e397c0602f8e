// Serves GET /metrics in the Prometheus text format on 127.0.0.1, from a
// listener and an event loop of its own: a scrape never waits for the
// program's requests, nor they for it.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <prometheus/collectable.h>

#include "platform/http/routing/router.h"
#include "platform/http/server.h"
#include "platform/io/error.h"

namespace platform::metrics {

class MetricsEndpoint {
public:
    explicit MetricsEndpoint(std::vector<std::shared_ptr<prometheus::Collectable>> sources);
    // Stops serving and waits for its threads.
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Listens on 127.0.0.1:port and serves from a thread of its own.
    Status Start(int64_t port);
    int Port() const { return server_.Port(); }

    // The text format of every source's families.
    std::string Text() const;

private:
    std::vector<std::shared_ptr<prometheus::Collectable>> sources_;
    http::Router router_;  // the server's handler refers to it
    http::Server server_;
    std::thread serving_;
};

}  // namespace platform::metrics
