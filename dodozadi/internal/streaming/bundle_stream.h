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

}  // namespace dodozadi::streaming
