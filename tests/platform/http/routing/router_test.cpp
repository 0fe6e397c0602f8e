// The router's table: exact paths, 404, clean-path redirects, "*" and CONNECT.
#include <gtest/gtest.h>

#include "platform/http/routing/router.h"
#include "tests/support/http/exchange.h"

namespace platform::http::testing {
namespace {

struct RouteCase {
    std::string request;
    std::string expected;  // the whole answer (Date: X), or "body:" and the handler's body
    // Whether the server must end the connection after the answer. It is compared for both values,
    // so a connection that closes without need fails the case too.
    bool closes = false;
};

// Runs each case against a server behind the router; handlers answer with
// their name, the method and the path they saw.
void RunTable(const Router& router, const std::vector<RouteCase>& cases) {
    for (const auto& c : cases) {
        // An answer to HEAD has no body, so Exchange is told about the method and does not have to
        // expect one.
        auto outcome = Exchange(router.AsHandler(), c.request, c.request.starts_with("HEAD"));
        if (c.expected.starts_with("body:")) {
            // Drops the five characters of "body:".
            std::string body = c.expected.substr(5);
            // The blank line in front pins the start of the body, so the whole body must match
            // while the headers before it stay unchecked.
            EXPECT_TRUE(outcome.raw.ends_with("\r\n\r\n" + body)) << c.request << "\n" << outcome.raw;
        } else {
            EXPECT_EQ(outcome.raw, c.expected) << c.request;
        }
        EXPECT_EQ(outcome.closed, c.closes) << c.request;
    }
}

// The name is captured by value because the handler outlives the argument. Path comes without the
// query: "DELETE /login?x=1" is answered with "login DELETE /login".
Handler Named(const std::string& name) {
    return [name](ResponseWriter& w, Request& r) { w.Write(name + " " + r.Method + " " + r.Path); };
}

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\nContent-Type: text/plain; charset=utf-8\r\nDate: X\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n404 page not found\n";

// The same target appears twice in different forms: as it is in the Location header and
// HTML-escaped in the link. For "/a/b?x=1&y=<>" the link holds "/a/b?x=1&amp;y=&lt;&gt;", and the
// length is counted on that escaped body.
std::string MovedForGet(const std::string& location, const std::string& escaped) {
    std::string body = "<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n";
    return "HTTP/1.1 301 Moved Permanently\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\nLocation: " + location + "\r\n\r\n" + body;
}

// Cleaning works on the decoded path: "/a%2F..%2Fstream" becomes "/a/../stream" and then
// "/stream", and the result is escaped again for Location. A trailing slash and a non-empty query
// survive the redirect. The redirect comes before the lookup, so an unclean path is sent on even
// if its clean form has no handler. GET gets a link as body, HEAD only its type, and PUT neither.
TEST(Router, RoutesExactPathsAndAnswersTheRest) {
    Router router;
    router.Handle("/stream", Named("stream"));
    router.Handle("/login", Named("login"));
    // CONNECT paths are looked up as sent, without a redirect, so "//stream" is a 404 and not a
    // 301.
    RunTable(router,
             {
                 {"GET /stream HTTP/1.1\r\n\r\n", "body:stream GET /stream"},
                 {"DELETE /login?x=1 HTTP/1.1\r\n\r\n", "body:login DELETE /login"},
                 {"GET /other HTTP/1.1\r\n\r\n", kNotFound},
                 {"GET /stream/ HTTP/1.1\r\n\r\n", kNotFound},
                 {"GET / HTTP/1.1\r\n\r\n", kNotFound},
                 {"GET /a//b?x=1&y=<> HTTP/1.1\r\n\r\n", MovedForGet("/a/b?x=1&y=<>", "/a/b?x=1&amp;y=&lt;&gt;")},
                 {"GET /a/./stream/ HTTP/1.1\r\n\r\n", MovedForGet("/a/stream/", "/a/stream/")},
                 {"GET /a%2F..%2Fstream HTTP/1.1\r\n\r\n", MovedForGet("/stream", "/stream")},
                 {"GET /a%20b//%27c HTTP/1.1\r\n\r\n", MovedForGet("/a%20b/%27c", "/a%20b/%27c")},
                 {"GET http://h/x/../stream HTTP/1.1\r\n\r\n", MovedForGet("/stream", "/stream")},
                 {"HEAD /a/./b HTTP/1.1\r\n\r\n",
                  "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\nLocation: "
                  "/a/b\r\n\r\n"},
                 {"PUT /x/../../b? HTTP/1.1\r\n\r\n",
                  "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\nDate: X\r\nLocation: /b\r\n\r\n"},
                 {"OPTIONS * HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: X\r\n\r\n"},
                 {"GET * HTTP/1.1\r\n\r\n",
                  "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\nDate: X\r\n\r\n", true},
                 {"GET * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                  "HTTP/1.0 400 Bad Request\r\nConnection: keep-alive\r\nContent-Length: 0\r\nDate: X\r\n\r\n"},
                 {"CONNECT example.com:443 HTTP/1.1\r\n\r\n", kNotFound},
                 {"CONNECT /stream HTTP/1.1\r\n\r\n", "body:stream CONNECT /stream"},
                 {"CONNECT //stream HTTP/1.1\r\n\r\n", kNotFound},
             });
}

// An exact entry wins over "/", whatever the order of registration suggests. "/" does not switch
// off the redirect for unclean paths, but CONNECT skips it and reaches the handler with "//x/../y"
// untouched. A CONNECT target of host and port has no leading slash, so not even "/" takes it.
TEST(Router, SlashTakesEveryCleanPath) {
    Router router;
    router.Handle("/", Named("all"));
    router.Handle("/exact", Named("exact"));
    RunTable(router, {
                         {"GET / HTTP/1.1\r\n\r\n", "body:all GET /"},
                         {"GET /any/thing/ HTTP/1.1\r\n\r\n", "body:all GET /any/thing/"},
                         {"POST /exact HTTP/1.1\r\n\r\n", "body:exact POST /exact"},
                         {"GET /a/../exact HTTP/1.1\r\n\r\n", MovedForGet("/exact", "/exact")},
                         {"CONNECT //x/../y HTTP/1.1\r\n\r\n", "body:all CONNECT //x/../y"},
                         {"CONNECT example.com:443 HTTP/1.1\r\n\r\n", kNotFound},
                     });
}

}  // namespace
}  // namespace platform::http::testing
