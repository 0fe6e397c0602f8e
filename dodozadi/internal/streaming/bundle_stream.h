// Zip archives of a depot snapshot: the pieces of the bundle stream that are
// worth naming on their own, and the replaceable factory of its record lookups.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dodozadi/internal/streaming/db/data_provider.h"
#include "dodozadi/internal/streaming/logger.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace dodozadi::streaming {

using DataProviderFactory = std::function<std::unique_ptr<db::DataProvider>(db::Logger& logger)>;

// What the bundle stream looks records up with; db::NewDataProvider by default.
extern DataProviderFactory newDataProvider;

// The depot client's arguments: "-ztag", one "-zlimitMap<i>=<path>" per view
// path in order, "print", then "//...@<commit>" or, without a commit, "//...".
std::vector<std::string> bundlePrintArguments(const std::vector<std::string>& viewPaths,
                                              const std::optional<std::string>& commitId);

// The directory the archive's entries sit under: filename without the
// extension of its last path element ("a.tar.gz" gives "a.tar").
std::string bundleBaseDir(std::string_view filename);

// The archive of the asset bundle `id` names (RequestHandler::streamAssetBundle),
// or of the file review's snapshot (RequestHandler::streamFileReviewAssetBundle).
void serveAssetBundle(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger,
                      const std::string& id);
void serveFileReviewAssetBundle(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger,
                                const std::string& id);

}  // namespace dodozadi::streaming
