// The MongoDB client of one use: connect by connection string, find one
// document by an equality filter, ping, disconnect.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/db/bson_document.h"
#include "platform/io/error.h"
#include "platform/sync/context.h"

namespace dodozadi::streaming::db {

struct ClientOpts {
    std::string Uri{};                                   // connection string
    std::string DbName{};                                // database that FindOne reads
    std::chrono::nanoseconds ConnectionTimeout{0};       // 0 or less: the string's or 30 s
    std::chrono::nanoseconds ServerSelectionTimeout{0};  // 0 or less: the string's or 30 s
};

// Which members of a deployment may answer a command.
enum class ReadMode { Primary, PrimaryPreferred, Secondary, SecondaryPreferred, Nearest };

// Fills a record from the document a find returned.
using DocumentDecoder = std::function<platform::Status(const BsonDocument& document)>;

// Every call returns promptly with the context's error once ctx ends; the
// driver work it started goes on in the background and ends by itself.
class Client {
public:
    virtual ~Client() = default;
    // Disconnects; when ctx ends first, the disconnect completes in the background.
    virtual platform::Status Close(const platform::sync::ContextPtr& ctx) = 0;
    // Finds the first document whose key equals value (a string) and decodes it
    // with result; no document gives NoDocumentError().
    virtual platform::Status FindOne(const platform::sync::ContextPtr& ctx, std::string_view collection,
                                     std::string_view key, std::string_view value, const DocumentDecoder& result) = 0;
    // The "ping" command on "admin"; without a mode, the connection string's read preference.
    virtual platform::Status Ping(const platform::sync::ContextPtr& ctx, std::optional<ReadMode> readPreference) = 0;
};

// Parses the connection string and makes the client; no server is contacted yet.
platform::Result<std::unique_ptr<Client>> NewClient(const ClientOpts& opts);

// The kind of NoDocumentError(): a lookup that matched nothing is the
// database layer's own idea, so the kind is this layer's too.
inline constexpr platform::ErrorKind kNoDocument = platform::ErrorKind::FirstLayerKind;

// The distinct result of a find that matched nothing.
platform::Error NoDocumentError();

// Blocks until the driver work of every client has ended, including clients
// whose callers stopped waiting (for a clean exit and for tests).
void WaitForBackgroundClients();

// Removes the shared-memory counters segment (/dev/shm/mongoc-<pid>) that the
// driver creates when it is loaded. Its own clean-up at a normal exit removes
// it; a process that ends with _exit calls this first so none is left behind.
void ReleaseDriverCounters();

}  // namespace dodozadi::streaming::db
