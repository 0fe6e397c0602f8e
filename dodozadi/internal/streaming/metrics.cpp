/*
 * Creates the service's metrics in one registry and pairs it with figures fetched through
 * callbacks. Code that counts something reaches the single instance through Metrics() and updates
 * a reference into the registry, with no lookup by name. ActiveStream ties a gauge to the lifetime
 * of a stream, and Sources() gathers everything to be served.
 */
#include "dodozadi/internal/streaming/metrics.h"

#include <string>

#include "platform/metrics/scraped_values.h"
#include "platform/process/child_counts.h"
#include "platform/zip/deflate_pool.h"

namespace dodozadi::streaming {

namespace {

using prometheus::MetricType;

// Lookups take a round trip or a server selection that may wait its time-out.
const prometheus::Histogram::BucketBoundaries kLookupBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                               0.25,  0.5,    1,     2.5,  5,     10,   30};

// The pool and the process layer keep these numbers themselves. The callbacks read them there, so
// no second copy has to be kept in step.
std::shared_ptr<platform::metrics::ScrapedValues> ScrapedFigures() {
    auto values = std::make_shared<platform::metrics::ScrapedValues>();
    values->Add("dodozadi_deflate_workers_busy", "Deflate pool threads deflating bundle content now", MetricType::Gauge,
                [] { return static_cast<double>(platform::zip::DeflatePool::Shared().Busy()); });
    values->Add("dodozadi_child_processes", "Child processes running now (streamed commands, the depot client)",
                MetricType::Gauge, [] { return static_cast<double>(platform::process::RunningChildren()); });
    values->AddLabelled(
        "dodozadi_child_process_exits_total", "Child processes that ended, by exit status or \"signal N\"",
        MetricType::Counter, "status", [] {
            std::vector<std::pair<std::string, double>> endings;
            for (const auto& ending : platform::process::ChildEndings()) {
                // Exit statuses and signals share one label, and the prefix keeps them apart: exit
                // status 9 becomes "9", death by signal 9 becomes "signal 9".
                std::string status = (ending.signalled ? "signal " : "") + std::to_string(ending.number);
                endings.emplace_back(std::move(status), static_cast<double>(ending.count));
            }
            return endings;
        });
    return values;
}

// Registered once; the second call finds the same family.
prometheus::Family<prometheus::Counter>& ReadinessChecks(prometheus::Registry& registry) {
    return prometheus::BuildCounter()
        .Name("dodozadi_readiness_checks_total")
        .Help("Readiness checks by result")
        .Register(registry);
}

}  // namespace

// Members are initialised in order of declaration, so registry_ exists before the first Register
// uses it. The registry owns the families and they own their metrics, which keeps these references
// valid as long as registry_ lives. Add with empty labels makes a single series without labels.
ServiceMetrics::ServiceMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      bundleInputBytes(prometheus::BuildCounter()
                           .Name("dodozadi_bundle_input_bytes_total")
                           .Help("Bytes of the depot client's print taken into bundles")
                           .Register(*registry_)
                           .Add({})),
      bundleArchiveBytes(prometheus::BuildCounter()
                             .Name("dodozadi_bundle_archive_bytes_total")
                             .Help("Zip archive bytes made for bundles, counted when a bundle ends")
                             .Register(*registry_)
                             .Add({})),
      lookupSeconds(prometheus::BuildHistogram()
                        .Name("dodozadi_mongodb_lookup_duration_seconds")
                        .Help("Time to look a bundle's record up in MongoDB")
                        .Register(*registry_)
                        .Add({}, kLookupBounds)),
      lookupErrors(prometheus::BuildCounter()
                       .Name("dodozadi_mongodb_lookup_errors_total")
                       .Help("Record lookups that failed (a record that does not exist is not counted)")
                       .Register(*registry_)
                       .Add({})),
      ready(ReadinessChecks(*registry_).Add({{"result", "ready"}})),
      unavailable(ReadinessChecks(*registry_).Add({{"result", "unavailable"}})),
      streams_(prometheus::BuildGauge()
                   .Name("dodozadi_active_streams")
                   .Help("Streams running now, by kind")
                   .Register(*registry_)) {
    // Creates each kind's gauge up front, so that a kind with no stream yet is exported as 0
    // instead of being absent. A new kind belongs in this list too; otherwise its series appears
    // only with its first stream.
    for (const char* kind : {"file", "command", "bundle", "login"}) streams_.Add({{"kind", kind}});
}

std::vector<std::shared_ptr<prometheus::Collectable>> ServiceMetrics::Sources() const {
    // The registry is the same object at every call, but the scraped figures are made anew and
    // live only while someone holds the returned pointer.
    return {registry_, ScrapedFigures()};
}

ServiceMetrics& Metrics() {
    // Built at the first call; the language makes this initialisation happen once even when
    // threads race for it.
    static ServiceMetrics metrics;
    return metrics;
}

// Add returns the existing gauge when the labels match, so streams of one kind share it: two
// running "file" streams make it read 2. Keeping the reference lets the destructor lower the same
// gauge that was raised here.
ActiveStream::ActiveStream(platform::http::Request& r, std::string_view kind)
    : gauge_(Metrics().streams_.Add({{"kind", std::string(kind)}})) {
    r.SetKind(kind);
    gauge_.Increment();
}

}  // namespace dodozadi::streaming
