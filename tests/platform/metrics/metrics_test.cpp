/*
 * Feeds request metrics, process metrics and the HTTP endpoint, and checks what a scrape of each
 * gives. Collected families are flattened by Samples into a map from a text key to a number, so a
 * test can name a sample in one string. The endpoint tests go over real connections to a port the
 * system picks, and look at status, body and content type.
 */
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>

#include "platform/metrics/metrics_endpoint.h"
#include "platform/metrics/process_metrics.h"
#include "platform/metrics/request_metrics.h"
#include "tests/support/test_util.h"

namespace platform::metrics {
namespace {

using namespace std::chrono_literals;

// "name{label=value,...}" -> value, for every sample of families.
std::map<std::string, double> Samples(const std::vector<prometheus::MetricFamily>& families) {
    std::map<std::string, double> samples;
    for (const auto& family : families) {
        for (const auto& metric : family.metric) {
            // Labels keep the order of the metric and each is followed by a comma, which gives
            // keys such as "svc_http_requests_total{route=file,status=200,}".
            std::string key = family.name + "{";
            for (const auto& label : metric.label) key += label.name + "=" + label.value + ",";
            key += "}";
            if (family.type == prometheus::MetricType::Histogram) {
                samples[key + "count"] = static_cast<double>(metric.histogram.sample_count);
                samples[key + "sum"] = metric.histogram.sample_sum;
                // std::to_string writes six decimals, so the bound 0.0025 becomes "le 0.002500"
                // and infinity "le inf". Lookups build the bound the same way to hit the same key.
                for (const auto& bucket : metric.histogram.bucket)
                    samples[key + "le " + std::to_string(bucket.upper_bound)] =
                        static_cast<double>(bucket.cumulative_count);
            } else {
                // Whatever is neither histogram nor counter is read as a gauge.
                samples[key] =
                    family.type == prometheus::MetricType::Counter ? metric.counter.value : metric.gauge.value;
            }
        }
    }
    return samples;
}

TEST(RequestMetrics, ThreadsCountedApartAddUpAtEachScrape) {
    // The kinds named here get a route of their own. "nonesuch" is not among them, so its requests
    // are counted under "other".
    RequestMetrics metrics("svc", {"file", "live"});
    constexpr int kThreads = 24;  // more than the shards, so some share one
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&metrics] {
            for (int i = 0; i < kEach; ++i) {
                metrics.Record({.kind = "file", .status = 200, .bytesSent = 10, .bytesReceived = 1, .duration = 2ms});
                metrics.Record({.kind = "nonesuch", .status = 404, .duration = 1s});
            }
        });
    }
    // With every thread joined before the scrape, the totals must be exact and not merely close.
    for (auto& thread : threads) thread.join();
    auto samples = Samples(metrics.Collect());
    // 24 * 2000 = 48000 requests for each of the two kinds.
    const double n = kThreads * kEach;
    EXPECT_EQ(samples["svc_http_requests_total{route=file,status=200,}"], n);
    EXPECT_EQ(samples["svc_http_requests_total{route=other,status=404,}"], n);
    // Asked with count, because operator[] would insert a missing key and return 0, hiding whether
    // the series exists. A route without requests has none.
    EXPECT_EQ(samples.count("svc_http_requests_total{route=live,status=200,}"), 0u);
    EXPECT_EQ(samples["svc_http_response_body_bytes_total{route=file,}"], 10 * n);
    EXPECT_EQ(samples["svc_http_request_body_bytes_total{route=file,}"], n);
    EXPECT_EQ(samples["svc_http_request_duration_seconds{route=file,}count"], n);
    // 96 seconds in all. 0.002 has no exact binary form, so the comparison allows for rounding in
    // the last places.
    EXPECT_DOUBLE_EQ(samples["svc_http_request_duration_seconds{route=file,}sum"], 0.002 * n);
    // Bounds are inclusive: 2 ms falls in the 2.5 ms bucket and those above.
    EXPECT_EQ(samples["svc_http_request_duration_seconds{route=file,}le " + std::to_string(0.001)], 0);
    EXPECT_EQ(samples["svc_http_request_duration_seconds{route=file,}le " + std::to_string(0.0025)], n);
    // A request of one second is above the 0.5 bound and falls in the bucket of 1.0; buckets are
    // cumulative, so the infinite one holds all requests too.
    EXPECT_EQ(samples["svc_http_request_duration_seconds{route=other,}le " + std::to_string(0.5)], 0);
    EXPECT_EQ(samples["svc_http_request_duration_seconds{route=other,}le " + std::to_string(1.0)], n);
    EXPECT_EQ(samples["svc_http_request_duration_seconds{route=other,}le inf"], n);
}

TEST(RequestMetrics, StatusesPastTheKeptOnesAreCountedAsOther) {
    RequestMetrics metrics("svc", {});
    // Twenty different statuses, each once and without a kind. The first fifteen, 200 to 214, keep
    // their own series; 215 to 219 share the status "other", hence the 5 below.
    for (int status = 200; status < 220; ++status) metrics.Record({.status = status});
    auto samples = Samples(metrics.Collect());
    double total = 0;
    for (int status = 200; status < 215; ++status)
        total += samples["svc_http_requests_total{route=other,status=" + std::to_string(status) + ",}"];
    EXPECT_EQ(total, 15);
    EXPECT_EQ(samples["svc_http_requests_total{route=other,status=other,}"], 5);
}

TEST(ProcessMetrics, ReadTheProcessAsItIs) {
    auto samples = Samples(ProcessMetrics().Collect());
    EXPECT_GT(samples["process_resident_memory_bytes{}"], 1 << 20);
    // Resident pages are part of the virtual size, so this order holds for any process.
    EXPECT_GE(samples["process_virtual_memory_bytes{}"], samples["process_resident_memory_bytes{}"]);
    EXPECT_GE(samples["process_threads{}"], 1);
    EXPECT_GE(samples["process_max_threads{}"], samples["process_threads{}"]);
    EXPECT_GE(samples["process_open_fds{}"], 3);  // the standard streams
    EXPECT_GE(samples["process_max_fds{}"], samples["process_open_fds{}"]);
    EXPECT_GE(samples["process_cpu_seconds_total{}"], 0);
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A second of slack allows for rounding in the start time. The lower bound of a day catches a
    // value counted from boot instead of from the epoch.
    EXPECT_LE(samples["process_start_time_seconds{}"], now + 1);
    EXPECT_GT(samples["process_start_time_seconds{}"], now - 24 * 3600);
}

TEST(MetricsEndpoint, ServesTheTextFormatAtMetricsOnly) {
    auto requests = std::make_shared<RequestMetrics>("svc", std::vector<std::string>{"file"});
    requests->Record({.kind = "file", .status = 200});
    MetricsEndpoint endpoint({requests});
    // Port 0 lets the system choose a free port, which Port() then tells; a fixed one could be in
    // use on the machine.
    ASSERT_TRUE(endpoint.Start(0));

    struct Case {
        std::string request;
        int status;
        std::string bodyPart;
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200,
         "# TYPE svc_http_requests_total counter\nsvc_http_requests_total{route=\"file\",status=\"200\"} 1\n"},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "Method Not Allowed"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found"},
    };
    for (const auto& c : cases) {
        kzr::test::RawConnection connection(endpoint.Port());
        connection.Send(c.request);
        auto answer = connection.ReadResponse();
        EXPECT_EQ(answer.status, c.status) << c.request;
        // For the 200 case the part runs from the TYPE line into the sample, so it also checks
        // that they are adjacent and that the count is written as "1", without decimals.
        EXPECT_NE(answer.body.find(c.bodyPart), std::string::npos) << answer.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        }
    }
}

TEST(MetricsEndpoint, ATakenPortIsAnErrorAtStart) {
    MetricsEndpoint first({});
    ASSERT_TRUE(first.Start(0));
    MetricsEndpoint second({});
    // The first endpoint is still in scope and listening, so its port is taken.
    auto started = second.Start(first.Port());
    // Stops the test if the start succeeded, since error() may be read just when there is an
    // error.
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text.find("address already in use"), std::string::npos) << started.error().text;
}

}  // namespace
}  // namespace platform::metrics
