// A request's form: query and body values merged, parsed once.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/forms/form.h"
#include "tests/support/http/exchange.h"

namespace platform::http::testing {
namespace {

TEST(RequestForm, MergesQueryAndBodyInOrder) {
    std::vector<std::string> values;
    std::optional<platform::Error> error;
    // The captured results are overwritten by each exchange, so they have to be checked before the
    // next one starts.
    auto collect = [&](ResponseWriter&, Request& r) {
        values = r.FormValues("a");
        error = r.ParseForm().error;
        // Equal addresses show that the request keeps one parsed form; a body is a stream and
        // could not be read for a second parse.
        EXPECT_EQ(&r.ParseForm(), &r.ParseForm());
    };
    Exchange(collect,
             "POST /?a=q1&a=q2 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 9\r\n\r\na=b1&a=b2");
    EXPECT_EQ(values, (std::vector<std::string>{"b1", "b2", "q1", "q2"}));
    EXPECT_FALSE(error);

    // Here the order turns round: multipart values follow the query's, while urlencoded body
    // values precede them.
    const std::string multipart = "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nm1\r\n--XX--\r\n";
    Exchange(collect, "POST /?a=q1 HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XX\r\nContent-Length: " +
                          std::to_string(multipart.size()) + "\r\n\r\n" + multipart);
    EXPECT_EQ(values, (std::vector<std::string>{"q1", "m1"}));

    // The pair a=%zz drops out and leaves 1 and 3, yet its error is still reported beside them.
    Exchange(collect,
             "GET /?a=1&a=%zz&a=3 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 3\r\n\r\na=b");
    EXPECT_EQ(values, (std::vector<std::string>{"1", "3"}));  // no body values for GET
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace platform::http::testing
