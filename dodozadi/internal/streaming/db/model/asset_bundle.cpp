/*
 * Decodes the single field of an asset bundle; the callback can ignore the name because
 * DecodeFields passes on only keys matching kFields. A document without that key leaves ViewPaths
 * as it was.
 */
#include "dodozadi/internal/streaming/db/model/asset_bundle.h"

#include <array>

#include "dodozadi/internal/streaming/db/model/field_decoding.h"

namespace dodozadi::streaming::db::model {

platform::Status Decode(const bson_t& document, AssetBundle& record) {
    static constexpr std::array<std::string_view, 1> kFields{"view_paths"};
    return DecodeFields(document, kFields, [&](std::string_view, const bson_iter_t& value) {
        return DecodeTextList(value, record.ViewPaths);
    });
}

}  // namespace dodozadi::streaming::db::model
