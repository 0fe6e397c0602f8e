// What an operator sees of a server, each part opt-in: the access log and
// the Prometheus endpoint with the server's request, connection, loop and
// process metrics beside the program's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <prometheus/collectable.h>

#include "platform/flags/flag_set.h"
#include "platform/http/access_log/access_log.h"
#include "platform/http/server.h"
#include "platform/io/error.h"
#include "platform/metrics/metrics_endpoint.h"
#include "platform/metrics/request_metrics.h"

namespace platform::metrics {

struct OperatorViewOptions {
    std::string program{};              // prefix of the program's metric names
    std::vector<std::string> routes{};  // request kinds counted apart (others are "other")
    std::string accessLogPath{};        // "" for none
    int64_t metricsPort = 0;            // 0 for none
    // The program's own metrics, served with the server's.
    std::vector<std::shared_ptr<prometheus::Collectable>> programSources{};
};

class OperatorView {
public:
    // Defines -access-log and -metrics-port, which fill options.
    static void DefineFlags(flags::FlagSet& flags, OperatorViewOptions& options);
    // Opens the access log, starts the metrics endpoint and makes server
    // report its requests to them; after server.Listen, before server.Serve.
    // Nothing asked for: nothing is set up, and the server reads no clock.
    static Result<std::unique_ptr<OperatorView>> Start(http::Server& server, OperatorViewOptions options);

    int MetricsPort() const { return endpoint_ ? endpoint_->Port() : 0; }

private:
    OperatorView() = default;

    std::unique_ptr<http::AccessLog> accessLog_;
    std::shared_ptr<RequestMetrics> requests_;
    std::unique_ptr<MetricsEndpoint> endpoint_;
};

}  // namespace platform::metrics
