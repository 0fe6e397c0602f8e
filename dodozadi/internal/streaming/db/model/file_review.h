// The stored record of a file review: its depot views and, optionally, the
// commit at which they are printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <bson/bson.h>

#include "platform/io/error.h"

namespace dodozadi::streaming::db::model {

struct FileReview {
    std::vector<std::string> ViewPaths;       // stored as "view_paths"
    std::optional<std::string> HeadCommitId;  // stored as "head_commit_id"; may be present and empty
};

// Fills record from a stored document; fails on a field of the wrong type.
platform::Status Decode(const bson_t& document, FileReview& record);

}  // namespace dodozadi::streaming::db::model
