/*
 * Decodes the two fields of a file review, choosing the decoder by the matched name. The final
 * return serves "head_commit_id" alone, since DecodeFields passes on no name outside kFields; a
 * name added there needs its own branch.
 */
#include "dodozadi/internal/streaming/db/model/file_review.h"

#include <array>

#include "dodozadi/internal/streaming/db/model/field_decoding.h"

namespace dodozadi::streaming::db::model {

platform::Status Decode(const bson_t& document, FileReview& record) {
    static constexpr std::array<std::string_view, 2> kFields{"view_paths", "head_commit_id"};
    return DecodeFields(document, kFields, [&](std::string_view field, const bson_iter_t& value) {
        if (field == "view_paths") return DecodeTextList(value, record.ViewPaths);
        return DecodeOptionalText(value, record.HeadCommitId);
    });
}

}  // namespace dodozadi::streaming::db::model
