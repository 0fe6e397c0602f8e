// Request counters for Prometheus: requests by route and status, their
// durations, and body bytes each way by route. Recording takes no lock and
// shares no cache line between the threads that serve most requests: each
// thread counts in one of a few shards, which a scrape adds up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <prometheus/collectable.h>

#include "platform/http/request_record.h"

namespace platform::metrics {

class RequestMetrics final : public prometheus::Collectable {
public:
    // Families are named "<program>_http_..."; a request's route is its kind
    // when that is one of routes, else "other".
    RequestMetrics(std::string program, std::vector<std::string> routes);
    ~RequestMetrics() override;

    void Record(const http::RequestRecord& record);
    std::vector<prometheus::MetricFamily> Collect() const override;

    // Upper bounds of the duration buckets, in seconds (a last +Inf bucket follows).
    static constexpr std::array<double, 17> kDurationBounds = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 300};

private:
    struct RouteCells;
    struct Totals;
    size_t RouteIndex(std::string_view kind) const;
    Totals Sum() const;

    std::string program_;
    std::vector<std::string> routes_;  // "other" last
    std::vector<std::unique_ptr<RouteCells[]>> shards_;
};

}  // namespace platform::metrics
