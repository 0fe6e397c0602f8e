// A real Prometheus server, configured by the scrape configuration and alert
// rules shipped in contrib/prometheus, scrapes both programs after known
// traffic; its query API must give the figures that traffic makes.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"
#include "tests/support/test_util.h"

namespace {

using namespace std::chrono_literals;
using dodozadi::streaming::testing::CommandScript;
using dodozadi::streaming::testing::DodozadiService;
using dodozadi::streaming::testing::EncodeQuery;
using dodozadi::streaming::testing::RawRequest;
using kzr::test::ChildProcess;
using kzr::test::RawConnection;
using kzr::test::ScopedTempDir;

const std::string kContrib = std::string(KZR_SOURCE_DIR) + "/contrib/prometheus";

// Replaces the first occurrence only. If the text is missing the test is marked as failed and the
// text comes back unchanged, so an edit to the shipped configuration cannot silently skip a
// replacement.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Asks for the connection to be closed, as every call opens a new one.
kzr::test::RawResponse Get(int port, const std::string& target) {
    RawConnection connection(port);
    connection.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return connection.ReadResponse();
}

// The value of the one series expr selects, as the query API gives it ("" while none).
std::string QueryValue(int port, const std::string& expr) {
    auto answer = Get(port, "/api/v1/query?" + EncodeQuery({{"query", expr}}));
    const std::string& body = answer.body;
    // A sample is a pair of time and quoted value, such as "value":[1700000000.5,"2"]. The search
    // for the comma and quote skips the time, and the two characters are stepped over to reach the
    // 2.
    size_t value = body.find("\"value\":[");
    if (value == std::string::npos) return "";
    size_t start = body.find(",\"", value);
    size_t end = body.find('"', start + 2);
    if (start == std::string::npos || end == std::string::npos) return "";
    return body.substr(start + 2, end - start - 2);
}

// Polls until expr has the expected value (any value, when expected is
// empty), or the guard runs out; the last value seen.
std::string AwaitValue(int port, const std::string& expr, const std::string& expected) {
    std::string value;
    // Waits up to three times the usual guard, since a figure appears only after a scrape has
    // stored it. On a timeout the last value is returned, so the failure shows what the server
    // really had.
    for (auto deadline = std::chrono::steady_clock::now() + 3 * kzr::test::kGuard;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
        value = QueryValue(port, expr);
        // Values seen too early are passed over until the expected one appears; with nothing
        // expected, the first value that exists ends the wait.
        if (value == expected || (expected.empty() && !value.empty())) break;
    }
    return value;
}

TEST(PrometheusScrape, TheServerSeesTheFiguresOfKnownTraffic) {
    ScopedTempDir work;
    // The metrics port is chosen here and kept, because it must later be written into the scrape
    // configuration.
    int jarvaultMetrics = kzr::test::FreePort();
    auto jarvault = kzr::test::StartOnFreePort([&](int port) {
        // The expression ".*" lets the short paths used below through the path check.
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            std::string(KZR_BINARY_DIR) + "/jarvault", "-port", std::to_string(port), "-dir", work.File("repo"),
            "-regex", ".*", "-metrics-port", std::to_string(jarvaultMetrics)});
    });
    int dodozadiMetrics = kzr::test::FreePort();
    DodozadiService dodozadi({}, {"-metrics-port", std::to_string(dodozadiMetrics)});

    const std::string jar = "/g/a/1/a-1.jar";
    // Sends one upload over its own connection and gives back only the status.
    auto put = [&](const std::string& path, const std::string& body) {
        RawConnection connection(jarvault.port);
        connection.Send("PUT " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
        return connection.ReadResponse().status;
    };
    // From here to the stream request each call adds to a figure expected below. Adding or
    // dropping a request means recounting the table.
    EXPECT_EQ(put(jar, "jar bytes"), 201);
    EXPECT_EQ(put(jar + ".md5", "0123456789abcdef0123456789abcdef"), 409);  // not the jar's
    EXPECT_EQ(put("/g/a/1/a-1.pom", "<project/>"), 201);
    EXPECT_EQ(Get(jarvault.port, jar).status, 200);
    EXPECT_EQ(Get(jarvault.port, jar).status, 200);
    EXPECT_EQ(Get(jarvault.port, "/g/missing.jar").status, 404);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dodozadi.Get("/live").status, 200);
    // Runs one command whose child process ends with status 0, which the exit counter and the
    // stream gauge below rely on.
    EXPECT_EQ(dodozadi.Get("/stream?" + EncodeQuery({{"command[]", CommandScript("invocation")}})).status, 200);

    // The shipped file is used with as few changes as possible, so a mistake in it fails here.
    std::string config = kzr::test::ReadFile(kContrib + "/prometheus.yml");
    // The shorter interval lets the figures arrive well within the wait.
    config = Replaced(config, "scrape_interval: 15s", "scrape_interval: 1s");
    config = Replaced(config, "127.0.0.1:9105", "127.0.0.1:" + std::to_string(dodozadiMetrics));
    config = Replaced(config, "127.0.0.1:9106", "127.0.0.1:" + std::to_string(jarvaultMetrics));
    // The configuration is written to the temporary directory, and a relative rule file would be
    // looked for beside it, so the path is made absolute.
    config = Replaced(config, "- kzr-alerts.yml", "- " + kContrib + "/kzr-alerts.yml");
    kzr::test::WriteFile(work.File("prometheus.yml"), config);
    auto prometheus = kzr::test::StartOnFreePort([&](int port) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/prometheus", "--config.file=" + work.File("prometheus.yml"),
                                     "--storage.tsdb.path=" + work.File("data-" + std::to_string(port)),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"});
    });
    // Nothing below can work without the server, so this ends the test instead of only recording a
    // failure.
    ASSERT_TRUE(prometheus.process) << "prometheus did not start";
    int api = prometheus.port;

    struct Case {
        std::string expr;
        std::string expected;
    };
    // The download total is the 9 bytes of "jar bytes" twice plus 19 for the answer to the missing
    // file. The stored total is 9 for the jar and 10 for "<project/>"; the refused checksum adds
    // nothing. The stream gauge must be back at 0, which shows that the finished command was taken
    // off it. In the last query "> 0" is a filter, so any result at all means the series exists
    // and is positive.
    const Case cases[] = {
        {R"(up{job="jarvault"})", "1"},
        {R"(up{job="dodozadi"})", "1"},
        {R"(jarvault_http_requests_total{route="upload",status="201"})", "2"},
        {R"(jarvault_http_requests_total{route="upload",status="409"})", "1"},
        {R"(jarvault_http_requests_total{route="download",status="200"})", "2"},
        {R"(jarvault_http_requests_total{route="download",status="404"})", "1"},
        {R"(jarvault_http_response_body_bytes_total{route="download"})", std::to_string(2 * 9 + 19)},
        {R"(jarvault_uploads_total{outcome="stored"})", "2"},
        {R"(jarvault_uploads_total{outcome="checksum_conflict"})", "1"},
        {R"(jarvault_stored_bytes_total)", std::to_string(9 + 10)},
        {R"(dodozadi_http_requests_total{route="live",status="200"})", "4"},
        {R"(dodozadi_http_requests_total{route="command",status="200"})", "1"},
        {R"(dodozadi_http_request_duration_seconds_count{route="live"})", "4"},
        {R"(dodozadi_child_process_exits_total{status="0"})", "1"},
        {R"(dodozadi_active_streams{kind="command"})", "0"},
        {R"(process_threads{job="dodozadi"} > 0)", ""},  // any value: the series exists
    };
    for (const auto& c : cases) {
        std::string value = AwaitValue(api, c.expr, c.expected);
        if (c.expected.empty()) {
            EXPECT_NE(value, "") << c.expr;
        } else {
            EXPECT_EQ(value, c.expected) << c.expr;
        }
    }
    // Finding the alerts by name shows that the rule file was loaded through the replaced path.
    auto rules = Get(api, "/api/v1/rules").body;
    for (const char* alert :
         {"KzrHighErrorRate", "DodozadiNotReady", "KzrThreadsNearLimit", "JarvaultChecksumConflicts"})
        EXPECT_NE(rules.find(alert), std::string::npos) << alert << "\n" << rules;
    // A rule whose expression fails to evaluate is reported with this health.
    EXPECT_EQ(rules.find("\"health\":\"err"), std::string::npos) << rules;
}

}  // namespace
