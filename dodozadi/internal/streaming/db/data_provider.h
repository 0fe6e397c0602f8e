// Reads asset bundle and file review records by their identifier, with a
// client of its own per lookup.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dodozadi/internal/streaming/db/client.h"
#include "dodozadi/internal/streaming/db/logger.h"
#include "dodozadi/internal/streaming/db/model/asset_bundle.h"
#include "dodozadi/internal/streaming/db/model/file_review.h"
#include "platform/io/error.h"
#include "platform/sync/context.h"

namespace dodozadi::streaming::db {

// No matching record gives NoDocumentError() unchanged.
class DataProvider {
public:
    virtual ~DataProvider() = default;
    virtual platform::Result<model::AssetBundle> GetAssetBundle(const platform::sync::ContextPtr& ctx,
                                                                const std::string& uuid) = 0;
    virtual platform::Result<model::FileReview> GetFileReview(const platform::sync::ContextPtr& ctx,
                                                              const std::string& uuid) = 0;
};

// Makes the client of one lookup.
using ClientFactory = std::function<platform::Result<std::unique_ptr<Client>>()>;

// Lookups with clients connected by KZR_DB_URI and KZR_DB_NAME, read at each lookup.
std::unique_ptr<DataProvider> NewDataProvider(Logger& logger);
// Lookups with clients from newClient (tests replace the client).
std::unique_ptr<DataProvider> NewDataProvider(Logger& logger, ClientFactory newClient);

}  // namespace dodozadi::streaming::db
