// The service's own metrics: streams running by kind, bundle bytes, deflate
// workers busy, children running and how they ended, record lookups and
// readiness results. They are counted whether or not they are served; each
// costs an atomic add or two on paths that do far more.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "platform/http/request.h"

namespace dodozadi::streaming {

class ServiceMetrics {
    // First: the references below point into it.
    std::shared_ptr<prometheus::Registry> registry_;

public:
    ServiceMetrics();

    // What the metrics endpoint serves.
    std::vector<std::shared_ptr<prometheus::Collectable>> Sources() const;

    prometheus::Counter& bundleInputBytes;    // the depot client's print, taken
    prometheus::Counter& bundleArchiveBytes;  // zip archives made
    prometheus::Histogram& lookupSeconds;     // a bundle's record looked up in MongoDB
    prometheus::Counter& lookupErrors;        // failed lookups (a missing record is not one)
    prometheus::Counter& ready;               // /ready answered 200
    prometheus::Counter& unavailable;         // /ready answered 503

private:
    friend class ActiveStream;
    prometheus::Family<prometheus::Gauge>& streams_;
};

ServiceMetrics& Metrics();

// A stream of one kind ("file", "command", "bundle", "login") while it runs:
// names the request's kind and counts it among the active streams.
class ActiveStream {
public:
    ActiveStream(platform::http::Request& r, std::string_view kind);
    ~ActiveStream() { gauge_.Decrement(); }
    ActiveStream(const ActiveStream&) = delete;
    ActiveStream& operator=(const ActiveStream&) = delete;

private:
    prometheus::Gauge& gauge_;
};

}  // namespace dodozadi::streaming
