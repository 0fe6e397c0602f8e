// ErrorReply's answers beside what a handler set or sent before it.
#include <gtest/gtest.h>

#include "platform/http/routing/replies.h"
#include "tests/support/http/exchange.h"

namespace platform::http::testing {
namespace {

// Once a handler has sent its status, ErrorReply can no longer change the status or headers. Its
// text then goes through the same length rules as any other Write, and the attempt to set a second
// status is logged.
TEST(ErrorReply, ReplacesTheTypeAndLengthOrAppendsAfterTheStatus) {
    const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n";
    const ExactCase cases[] = {
        {"ErrorReply keeps earlier headers but the length and replaces the type",
         [](ResponseWriter& w, Request&) {
             // This 10 must not survive. The reply body is "Bad request" and a newline, 11 + 1 =
             // 12 bytes, and a stale length would break the framing.
             w.Header().Set("Content-Length", "10");
             w.Header().Set("Content-Type", "video/mp4");
             w.Header().Set("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
             ErrorReply(w, "Bad request", 400);
         },
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\n" + plain +
             "Date: X\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Content-Type-Options: nosniff\r\n\r\n"
             "Bad request\n"},
        {"ErrorReply after the status appends its text to the body",
         [](ResponseWriter& w, Request&) {
             w.WriteHeader(206);
             // No length was declared, so the server computes one over both writes: 4 bytes of
             // "data" plus 18 + 1 for the error line gives 23.
             w.Write("data");
             ErrorReply(w, "404 page not found", 404);
         },
         "HTTP/1.1 206 Partial Content\r\nContent-Length: 23\r\n" + plain + "Date: X\r\n\r\ndata404 page not found\n",
         false, kGet, "http: superfluous response.WriteHeader call"},
        {"ErrorReply after the status fills a declared length that admits it",
         [](ResponseWriter& w, Request&) {
             // The error text with its newline is exactly 19 bytes, so it just fits.
             w.Header().Set("Content-Length", "19");
             w.WriteHeader(206);
             ErrorReply(w, "404 page not found", 404);
         },
         "HTTP/1.1 206 Partial Content\r\nContent-Length: 19\r\n" + plain + "Date: X\r\n\r\n404 page not found\n",
         false, kGet, "http: superfluous response.WriteHeader call"},
        {"ErrorReply after the status is refused by a smaller declared length",
         [](ResponseWriter& w, Request&) {
             // 19 bytes do not fit into 4, so the write is refused whole and not cut. The 4
             // promised bytes never come, and the connection has to close because the client could
             // not tell where the next answer starts.
             w.Header().Set("Content-Length", "4");
             w.WriteHeader(206);
             ErrorReply(w, "404 page not found", 404);
         },
         "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Length: 4\r\nDate: X\r\n\r\n", true, kGet,
         "http: superfluous response.WriteHeader call"},
    };
    ExpectExactAnswers(cases);
}

}  // namespace
}  // namespace platform::http::testing
