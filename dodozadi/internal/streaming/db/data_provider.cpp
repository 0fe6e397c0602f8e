/*
 * Looks up one record by its "uuid" key, with a client that is made, used for a single find and
 * closed before the result is returned. The two public lookups differ only in collection and
 * record type: findByUuid picks the model::Decode overload for the record, and findOne manages the
 * client. The logger is held by reference, so it must outlive the provider.
 */
#include "dodozadi/internal/streaming/db/data_provider.h"

#include "platform/process/environment.h"

namespace dodozadi::streaming::db {
namespace {

using platform::Result;
using platform::Status;
using platform::process::EnvironmentValue;
using platform::sync::ContextPtr;

Result<std::unique_ptr<Client>> newDbClient() {
    // Both time-outs stay at 0 here, so those in the connection string apply, or 30 s where it has
    // none.
    return NewClient(ClientOpts{.Uri = EnvironmentValue("KZR_DB_URI"), .DbName = EnvironmentValue("KZR_DB_NAME")});
}

class dataProvider : public DataProvider {
public:
    dataProvider(Logger& logger, ClientFactory newClient) : logger_(logger), newClient_(std::move(newClient)) {}

    Result<model::AssetBundle> GetAssetBundle(const ContextPtr& ctx, const std::string& uuid) override {
        return findByUuid<model::AssetBundle>(ctx, "asset_bundles", uuid);
    }

    Result<model::FileReview> GetFileReview(const ContextPtr& ctx, const std::string& uuid) override {
        return findByUuid<model::FileReview>(ctx, "file_reviews", uuid);
    }

private:
    template <typename Record>
    Result<Record> findByUuid(const ContextPtr& ctx, std::string_view collection, const std::string& uuid) {
        // Filled in place by the decoder while the find runs. When the find or the decoding fails
        // it is dropped, so a half-filled record never reaches the caller.
        Record record;
        auto found = findOne(ctx, collection, "uuid", uuid,
                             [&](const BsonDocument& document) { return model::Decode(*document, record); });
        if (!found) return platform::Fail(found.error());
        return record;
    }

    // One client for one find; a failed disconnect is logged and changes nothing.
    Status findOne(const ContextPtr& ctx, std::string_view collection, std::string_view key, std::string_view value,
                   const DocumentDecoder& result) {
        auto client = newClient_();
        if (!client) return platform::Fail(client.error());
        Status found = (*client)->FindOne(ctx, collection, key, value, result);
        // Reached after a failed find as well, so the client is closed either way.
        if (auto closed = (*client)->Close(ctx); !closed) logger_.Error(closed.error());
        return found;
    }

    Logger& logger_;
    ClientFactory newClient_;
};

}  // namespace

std::unique_ptr<DataProvider> NewDataProvider(Logger& logger) { return NewDataProvider(logger, newDbClient); }

std::unique_ptr<DataProvider> NewDataProvider(Logger& logger, ClientFactory newClient) {
    return std::make_unique<dataProvider>(logger, std::move(newClient));
}

}  // namespace dodozadi::streaming::db
