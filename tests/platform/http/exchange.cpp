/*
 * Runs a handler behind a throwaway server, sends one request over a raw connection and records
 * the reply and the connection's fate.
 */
#include "tests/platform/http/exchange.h"

#include "tests/platform/http/http_test_support.h"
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
        // An answer that reads well may still be the last, so a second request probes the
        // connection.
        if (response.error.empty()) {
            client.Send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
            outcome.closed = client.ReadResponse().body != "pong";
        } else {
            outcome.closed = client.PeerClosed();
        }
    }
    // Read once the inner scope has destroyed the server, so output from its shutdown is included.
    outcome.diagnostics = capture.Text();
    return outcome;
}

}  // namespace platform::http::testing
