/*
 * Runs a handler in a real server, sends it one request and records the answer, the fate of the
 * connection and the diagnostics. Exchange does one such run, and ExpectExactAnswers repeats it
 * for a table of cases and compares the results. A second request to "/ping" on the same
 * connection shows whether it still serves.
 */
#include "tests/support/http/exchange.h"

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {

Outcome Exchange(Handler handler, const std::string& request, bool head) {
    StderrCapture capture;
    Outcome outcome;
    {
        TestServer server([&](ResponseWriter& w, Request& r) {
            if (r.Path == "/ping") w.Write("pong");
            else handler(w, r);
        });
        kzr::test::RawConnection client(server.Port());
        client.Send(request);
        auto response = client.ReadResponse(head);
        outcome.raw = WithoutDate(response.raw);
        if (response.error.empty()) {
            client.Send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
            outcome.closed = client.ReadResponse().body != "pong";
        } else {
            outcome.closed = client.PeerClosed();
        }
    }
    // The server went out of scope above and joined its thread, so its diagnostics are complete
    // when read here.
    outcome.diagnostics = capture.Text();
    return outcome;
}

void ExpectExactAnswers(std::span<const ExactCase> cases) {
    const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = Exchange(c.handler, c.request, c.request.starts_with("HEAD"));
        EXPECT_EQ(outcome.raw, c.expected);
        EXPECT_EQ(outcome.closed, c.closes);
        if (c.diagnostic.empty()) {
            EXPECT_EQ(outcome.diagnostics, "");
        } else {
            EXPECT_TRUE(std::regex_search(outcome.diagnostics, stamp)) << outcome.diagnostics;
            // The stamp takes 20 characters (10 + 1 + 8 + 1); the min keeps substr from throwing
            // on shorter text.
            EXPECT_EQ(outcome.diagnostics.substr(std::min<size_t>(20, outcome.diagnostics.size())),
                      c.diagnostic + "\n");
        }
    }
}

}  // namespace platform::http::testing
