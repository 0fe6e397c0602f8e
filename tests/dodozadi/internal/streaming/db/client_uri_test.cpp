// Connection settings: the string's options, the ClientOpts overrides and the
// service's defaults, as the driver will see them.
#include <string>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/db/client_uri.h"

namespace dodozadi::streaming::db::test {
namespace {

using namespace std::chrono_literals;

// The two durations are the overrides passed in; connectMs, selectionMs and tryOnce are what the
// driver must then find in the finished URI.
struct UriCase {
    std::string uri;
    std::chrono::nanoseconds connect;
    std::chrono::nanoseconds selection;
    int32_t connectMs;
    int32_t selectionMs;
    bool tryOnce;
};

// Only a positive override counts: 0ns and -1s both fall through to the string, then to 30000 ms.
// Fractions round up, so 1500us becomes 2 ms and 1ns becomes 1, and a positive timeout never turns
// into zero.
TEST(ClientUriTest, TimeoutsComeFromOptsThenTheStringThenThirtySeconds) {
    const UriCase cases[] = {
        {"mongodb://db.local", 0ns, 0ns, 30'000, 30'000, false},
        {"mongodb://db.local/?connectTimeoutMS=1500&serverSelectionTimeoutMS=2500", 0ns, -1s, 1500, 2500, false},
        {"mongodb://db.local/?connectTimeoutMS=1500&serverSelectionTimeoutMS=2500", 500ms, 500ms, 500, 500, false},
        {"mongodb://db.local/?connecttimeoutms=1500", 0ns, 200ms, 1500, 200, false},
        {"mongodb://db.local", 1500us, 1ns, 2, 1, false},
        {"mongodb://db.local/?serverSelectionTryOnce=true", 0ns, 0ns, 30'000, 30'000, true},
    };
    for (const UriCase& c : cases) {
        SCOPED_TRACE(c.uri + " " + std::to_string(c.connect.count()) + " " + std::to_string(c.selection.count()));
        auto uri = BuildUri({.Uri = c.uri, .ConnectionTimeout = c.connect, .ServerSelectionTimeout = c.selection});
        ASSERT_TRUE(uri) << uri.error().text;
        // The fallback of -1 matches no expected value, so an option left unset fails the check.
        EXPECT_EQ(mongoc_uri_get_option_as_int32(uri->get(), MONGOC_URI_CONNECTTIMEOUTMS, -1), c.connectMs);
        EXPECT_EQ(mongoc_uri_get_option_as_int32(uri->get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, -1), c.selectionMs);
        // The fallback is true, so a case expecting false passes only if the option was written
        // into the URI.
        EXPECT_EQ(mongoc_uri_get_option_as_bool(uri->get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true), c.tryOnce);
    }
}

TEST(ClientUriTest, MalformedConnectionStringsFail) {
    for (const std::string& text :
         {std::string(""), std::string("localhost:27017"), std::string("mongodb://"),
          std::string("mongodb://h/?connectTimeoutMS=soon"), std::string("mongodb://h\0x", 13)}) {
        SCOPED_TRACE(text);
        auto uri = BuildUri({.Uri = text});
        ASSERT_FALSE(uri);
        EXPECT_EQ(uri.error().text.rfind("error parsing uri: ", 0), 0u) << uri.error().text;
    }
}

}  // namespace
}  // namespace dodozadi::streaming::db::test
