// The driver's connection settings for one client: the connection string, then
// the time-outs of ClientOpts, then this service's defaults.
#pragma once

#include <memory>

#include <mongoc/mongoc.h>

#include "dodozadi/internal/streaming/db/client.h"
#include "platform/io/error.h"

namespace dodozadi::streaming::db {

struct UriDestroyer {
    void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDestroyer>;

// Fails on a malformed or empty connection string.
platform::Result<UriPtr> BuildUri(const ClientOpts& opts);

}  // namespace dodozadi::streaming::db
