#include "dodozadi/internal/streaming/db/client_uri.h"

#include <cstdint>
#include <limits>

namespace dodozadi::streaming::db {
namespace {

// The driver's own connect time-out is 10 s; this service waits 30 s for both.
constexpr int32_t kDefaultTimeoutMs = 30'000;

// A positive duration overrides the string; otherwise the string's value
// stands, or the default where the string has none.
bool ApplyTimeout(mongoc_uri_t* uri, const char* option, std::chrono::nanoseconds timeout) {
    if (timeout > std::chrono::nanoseconds::zero()) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
        ms = std::min<int64_t>(ms, std::numeric_limits<int32_t>::max());
        return mongoc_uri_set_option_as_int32(uri, option, static_cast<int32_t>(ms));
    }
    if (mongoc_uri_has_option(uri, option)) return true;
    return mongoc_uri_set_option_as_int32(uri, option, kDefaultTimeoutMs);
}

}  // namespace

platform::Result<UriPtr> BuildUri(const ClientOpts& opts) {
    if (opts.Uri.find('\0') != std::string::npos) {
        return platform::Fail("error parsing uri: the connection string holds a NUL byte");
    }
    bson_error_t error;
    UriPtr uri(mongoc_uri_new_with_error(opts.Uri.c_str(), &error));
    if (!uri) return platform::Fail(std::string("error parsing uri: ") + error.message);
    if (!ApplyTimeout(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, opts.ConnectionTimeout) ||
        !ApplyTimeout(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, opts.ServerSelectionTimeout)) {
        return platform::Fail("error parsing uri: invalid time-out");
    }
    // A single client tries server selection once by default; this makes it
    // keep trying until the selection time-out, as the string may still override.
    if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE)) {
        mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, false);
    }
    return uri;
}

}  // namespace dodozadi::streaming::db
