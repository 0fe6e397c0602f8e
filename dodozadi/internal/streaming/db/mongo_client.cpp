// Client over the MongoDB C driver: one single-threaded driver client, owned
// and used by its ClientWorker thread.
#include <atomic>
#include <mutex>
#include <string>

#include <mongoc/mongoc.h>

#include "dodozadi/internal/streaming/db/bson_document.h"
#include "dodozadi/internal/streaming/db/client.h"
#include "dodozadi/internal/streaming/db/client_uri.h"
#include "dodozadi/internal/streaming/db/client_worker.h"

namespace dodozadi::streaming::db {
namespace {

using platform::Fail;
using platform::Result;
using platform::Status;
using platform::sync::ContextPtr;

// Standard output is the service's line log, where the driver's default
// handler would put its notes below warning level: those are dropped, the
// rest goes to standard error as before.
void LogDriverNote(mongoc_log_level_t level, const char* domain, const char* message, void* data) {
    if (level <= MONGOC_LOG_LEVEL_WARNING) mongoc_log_default_handler(level, domain, message, data);
}

// The driver keeps process-wide state. Nothing here calls mongoc_cleanup: a
// worker may still be inside the driver while the process exits, and exit
// frees that state anyway. (Debian's build of the driver runs init and
// clean-up by itself at load and exit; the call below is then a no-op.)
void InitDriver() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_init();
        mongoc_log_set_handler(LogDriverNote, nullptr);
    });
}

mongoc_read_mode_t DriverReadMode(ReadMode mode) {
    switch (mode) {
        case ReadMode::Primary: return MONGOC_READ_PRIMARY;
        case ReadMode::PrimaryPreferred: return MONGOC_READ_PRIMARY_PREFERRED;
        case ReadMode::Secondary: return MONGOC_READ_SECONDARY;
        case ReadMode::SecondaryPreferred: return MONGOC_READ_SECONDARY_PREFERRED;
        case ReadMode::Nearest: return MONGOC_READ_NEAREST;
    }
    return MONGOC_READ_PRIMARY;
}

// Runs on the worker: the first document of {key: value}, limit 1, one batch.
Result<BsonDocument> FindFirst(mongoc_client_t* client, const std::string& dbName, const std::string& collection,
                               const std::string& key, const std::string& value) {
    bson_t filter = BSON_INITIALIZER;
    bool built = bson_append_utf8(&filter, key.data(), static_cast<int>(key.size()), value.data(),
                                  static_cast<int>(value.size()));
    if (!built) {
        bson_destroy(&filter);
        return Fail("invalid filter key \"" + key + "\"");
    }
    bson_t opts = BSON_INITIALIZER;
    BSON_APPEND_INT64(&opts, "limit", 1);
    BSON_APPEND_BOOL(&opts, "singleBatch", true);

    mongoc_collection_t* collectionHandle = mongoc_client_get_collection(client, dbName.c_str(), collection.c_str());
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collectionHandle, &filter, &opts, nullptr);
    const bson_t* document = nullptr;
    bson_error_t error;
    Result<BsonDocument> result = Fail(NoDocumentError());
    if (mongoc_cursor_next(cursor, &document)) {
        result = BsonDocument(bson_copy(document));
    } else if (mongoc_cursor_error(cursor, &error)) {
        result = Fail(error.message);
    }
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(collectionHandle);
    bson_destroy(&opts);
    bson_destroy(&filter);
    return result;
}

// Runs on the worker: {ping: 1} on "admin".
Status PingAdmin(mongoc_client_t* client, std::optional<ReadMode> readPreference) {
    mongoc_read_prefs_t* own = readPreference ? mongoc_read_prefs_new(DriverReadMode(*readPreference)) : nullptr;
    const mongoc_read_prefs_t* prefs = own ? own : mongoc_client_get_read_prefs(client);
    bson_t command = BSON_INITIALIZER;
    BSON_APPEND_INT32(&command, "ping", 1);
    bson_t reply;
    bson_error_t error;
    bool ok = mongoc_client_command_simple(client, "admin", &command, prefs, &reply, &error);
    bson_destroy(&reply);
    bson_destroy(&command);
    if (own) mongoc_read_prefs_destroy(own);
    if (!ok) return Fail(error.message);
    return {};
}

class MongoClient : public Client {
public:
    MongoClient(std::shared_ptr<ClientWorker> worker, std::string dbName)
        : worker_(std::move(worker)), dbName_(std::move(dbName)) {}

    ~MongoClient() override {
        if (!closed_.exchange(true)) worker_->Stop(nullptr);
    }

    Status Close(const ContextPtr& ctx) override {
        if (closed_.exchange(true)) return Fail("client is disconnected");
        worker_->Stop(ctx);
        return {};
    }

    Status FindOne(const ContextPtr& ctx, std::string_view collection, std::string_view key, std::string_view value,
                   const DocumentDecoder& result) override {
        if (closed_) return Fail("client is disconnected");
        // The worker gets copies: it may run on after this call has returned.
        std::function<Result<BsonDocument>(mongoc_client_t*)> find =
            [dbName = dbName_, collection = std::string(collection), key = std::string(key),
             value = std::string(value)](mongoc_client_t* client) {
                return FindFirst(client, dbName, collection, key, value);
            };
        Result<BsonDocument> document = worker_->Call(ctx, std::move(find));
        if (!document) return Fail(document.error());
        return result(*document);
    }

    Status Ping(const ContextPtr& ctx, std::optional<ReadMode> readPreference) override {
        if (closed_) return Fail("client is disconnected");
        std::function<Status(mongoc_client_t*)> ping = [readPreference](mongoc_client_t* client) {
            return PingAdmin(client, readPreference);
        };
        return worker_->Call(ctx, std::move(ping));
    }

private:
    std::shared_ptr<ClientWorker> worker_;
    std::string dbName_;
    std::atomic<bool> closed_{false};
};

}  // namespace

platform::Error NoDocumentError() { return platform::Error("mongo: no documents in result", kNoDocument); }

Result<std::unique_ptr<Client>> NewClient(const ClientOpts& opts) {
    InitDriver();
    auto uri = BuildUri(opts);
    if (!uri) return Fail(uri.error());
    bson_error_t error;
    mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri->get(), &error);
    if (!client) return Fail(error.message);
    auto worker = ClientWorker::Start(client);
    if (!worker) return Fail(worker.error());
    return std::make_unique<MongoClient>(std::move(*worker), opts.DbName);
}

}  // namespace dodozadi::streaming::db
