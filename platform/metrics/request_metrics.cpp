/*
 * Counts finished requests in sharded atomic cells and turns them into four metric families on a
 * scrape. Record picks the calling thread's shard and the request's route, then adds to that one
 * cell block; Sum adds the shards up per route, and Collect formats the totals. The route list and
 * the shards are fixed once the constructor ends, so both sides read them without a lock, and only
 * the atomics change. Counts only grow, and a scrape that runs beside Record may see one figure of
 * a request before another.
 */
#include "platform/metrics/request_metrics.h"

#include <prometheus/metric_family.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace platform::metrics {

namespace {

// Enough that the loops (one per core) rarely share one.
constexpr size_t kShards = 16;
// Distinct statuses kept per route and shard; further ones are counted
// together, as status "other".
constexpr size_t kStatusSlots = 15;
// Used as a map key beside real statuses, so it must differ from any status that Record is given.
constexpr int kOtherStatus = -1;

// A thread takes its shard at its first call and keeps it for life. Numbers are handed out in
// turn, so the 17th thread shares shard 0 with the first.
size_t ShardOfCaller() {
    static std::atomic<size_t> next{0};
    thread_local size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

}  // namespace

// One route's counts in one shard, on cache lines of its own.
struct alignas(64) RequestMetrics::RouteCells {
    struct StatusSlot {
        // Marks a slot that no status has claimed; it too must never be a real status.
        static constexpr int kFree = -2;
        std::atomic<int> status{kFree};
        std::atomic<uint64_t> count{0};
    };
    std::array<StatusSlot, kStatusSlots + 1> statuses;  // the last for what finds no slot
    std::array<std::atomic<uint64_t>, kDurationBounds.size() + 1> buckets{};
    std::atomic<uint64_t> durationMicros{0};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> bytesReceived{0};

    // Finds the status's slot or claims the first free one. Slots fill from the front and are
    // never given back, so no free slot lies before a claimed one. The same status may sit at
    // different places in different shards.
    void CountStatus(int status) {
        for (size_t i = 0; i < kStatusSlots; ++i) {
            int seen = statuses[i].status.load(std::memory_order_relaxed);
            // When another thread claims the slot first, the failed exchange loads that thread's
            // status into seen. The test below then still matches if both came with the same
            // status; otherwise the search moves on.
            if (seen == StatusSlot::kFree &&
                statuses[i].status.compare_exchange_strong(seen, status, std::memory_order_relaxed)) {
                seen = status;
            }
            if (seen == status) {
                statuses[i].count.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        // With all 15 slots taken by other statuses, a 16th is counted here. This last slot's own
        // status is never set.
        statuses[kStatusSlots].count.fetch_add(1, std::memory_order_relaxed);
    }
};

struct RequestMetrics::Totals {
    struct Route {
        std::map<int, uint64_t> statuses;
        std::array<uint64_t, kDurationBounds.size() + 1> buckets{};
        uint64_t durationMicros = 0, bytesSent = 0, bytesReceived = 0;
    };
    std::vector<Route> routes;
};

RequestMetrics::RequestMetrics(std::string program, std::vector<std::string> routes)
    : program_(std::move(program)), routes_(std::move(routes)) {
    routes_.push_back("other");
    // Atomics can be neither copied nor moved, so each shard is an array allocated at its final
    // length, after "other" has been added to the routes.
    for (size_t i = 0; i < kShards; ++i) shards_.push_back(std::make_unique<RouteCells[]>(routes_.size()));
}

// Defined here because destroying the shards needs the complete RouteCells, which the header only
// declares.
RequestMetrics::~RequestMetrics() = default;

size_t RequestMetrics::RouteIndex(std::string_view kind) const {
    // Stops before the last entry, which is the fallback, so an unknown kind and the kind "other"
    // both end there.
    for (size_t i = 0; i + 1 < routes_.size(); ++i)
        if (routes_[i] == kind) return i;
    return routes_.size() - 1;
}

void RequestMetrics::Record(const http::RequestRecord& record) {
    RouteCells& cells = shards_[ShardOfCaller()][RouteIndex(record.kind)];
    cells.CountStatus(record.status);
    auto micros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(record.duration).count());
    double seconds = static_cast<double>(micros) / 1e6;
    // Finds the first bound not below the duration, as bounds are inclusive: 3 ms and exactly 5 ms
    // both land in bucket 3 (0.005), and 400 s lands in bucket 17, past the last bound.
    size_t bucket = std::lower_bound(kDurationBounds.begin(), kDurationBounds.end(), seconds) - kDurationBounds.begin();
    cells.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    cells.durationMicros.fetch_add(micros, std::memory_order_relaxed);
    // A zero would change nothing, so the atomic write is spared.
    if (record.bytesSent) cells.bytesSent.fetch_add(record.bytesSent, std::memory_order_relaxed);
    if (record.bytesReceived) cells.bytesReceived.fetch_add(record.bytesReceived, std::memory_order_relaxed);
}

RequestMetrics::Totals RequestMetrics::Sum() const {
    Totals totals;
    totals.routes.resize(routes_.size());
    for (const auto& shard : shards_) {
        for (size_t r = 0; r < routes_.size(); ++r) {
            const RouteCells& cells = shard[r];
            Totals::Route& route = totals.routes[r];
            for (size_t i = 0; i <= kStatusSlots; ++i) {
                uint64_t count = cells.statuses[i].count.load(std::memory_order_relaxed);
                if (count == 0) continue;
                // The overflow slot is known by its position, as its status field still says free.
                int status = i < kStatusSlots ? cells.statuses[i].status.load(std::memory_order_relaxed) : kOtherStatus;
                // Adding by status rather than by slot joins the shards. A status may have its own
                // slot in one shard and be part of "other" in another.
                route.statuses[status] += count;
            }
            for (size_t b = 0; b < route.buckets.size(); ++b)
                route.buckets[b] += cells.buckets[b].load(std::memory_order_relaxed);
            route.durationMicros += cells.durationMicros.load(std::memory_order_relaxed);
            route.bytesSent += cells.bytesSent.load(std::memory_order_relaxed);
            route.bytesReceived += cells.bytesReceived.load(std::memory_order_relaxed);
        }
    }
    return totals;
}

std::vector<prometheus::MetricFamily> RequestMetrics::Collect() const {
    using prometheus::ClientMetric;
    using prometheus::MetricType;
    Totals totals = Sum();
    prometheus::MetricFamily requests{program_ + "_http_requests_total",
                                      "Requests answered, by route and status (0: no answer)",
                                      MetricType::Counter,
                                      {}};
    prometheus::MetricFamily durations{program_ + "_http_request_duration_seconds",
                                       "Time from a request's head to the end of its answer, by route",
                                       MetricType::Histogram,
                                       {}};
    prometheus::MetricFamily sent{
        program_ + "_http_response_body_bytes_total", "Body bytes sent, by route", MetricType::Counter, {}};
    prometheus::MetricFamily received{
        program_ + "_http_request_body_bytes_total", "Body bytes received, by route", MetricType::Counter, {}};
    // A route without requests still gets its histogram and byte counters, all zero, but no
    // request series, since it has no statuses.
    for (size_t r = 0; r < routes_.size(); ++r) {
        const Totals::Route& route = totals.routes[r];
        ClientMetric::Label routeLabel{"route", routes_[r]};
        uint64_t count = 0;
        for (const auto& [status, n] : route.statuses) {
            ClientMetric metric;
            metric.label = {routeLabel, {"status", status == kOtherStatus ? "other" : std::to_string(status)}};
            metric.counter.value = static_cast<double>(n);
            requests.metric.push_back(std::move(metric));
            // Record adds one status and one bucket entry per request, so the statuses' sum serves
            // as the histogram's sample count.
            count += n;
        }
        ClientMetric histogram;
        histogram.label = {routeLabel};
        histogram.histogram.sample_count = count;
        histogram.histogram.sample_sum = static_cast<double>(route.durationMicros) / 1e6;
        uint64_t cumulative = 0;
        for (size_t b = 0; b < route.buckets.size(); ++b) {
            // Prometheus buckets include all smaller ones: own counts of 3, 0 and 2 are exported
            // as 3, 3 and 5.
            cumulative += route.buckets[b];
            double bound = b < kDurationBounds.size() ? kDurationBounds[b] : std::numeric_limits<double>::infinity();
            histogram.histogram.bucket.push_back({cumulative, bound});
        }
        durations.metric.push_back(std::move(histogram));
        ClientMetric bytesOut;
        bytesOut.label = {routeLabel};
        bytesOut.counter.value = static_cast<double>(route.bytesSent);
        sent.metric.push_back(std::move(bytesOut));
        ClientMetric bytesIn;
        bytesIn.label = {routeLabel};
        bytesIn.counter.value = static_cast<double>(route.bytesReceived);
        received.metric.push_back(std::move(bytesIn));
    }
    return {std::move(requests), std::move(durations), std::move(sent), std::move(received)};
}

}  // namespace platform::metrics
