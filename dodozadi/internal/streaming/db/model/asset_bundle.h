// The stored record of an asset bundle: the depot views whose files make it up.
#pragma once

#include <string>
#include <vector>

#include <bson/bson.h>

#include "platform/io/error.h"

namespace dodozadi::streaming::db::model {

struct AssetBundle {
    std::vector<std::string> ViewPaths;  // stored as "view_paths"
};

// Fills record from a stored document; fails on a field of the wrong type.
platform::Status Decode(const bson_t& document, AssetBundle& record);

}  // namespace dodozadi::streaming::db::model
