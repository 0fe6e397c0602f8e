// Fuzzes the decoding of stored documents into bundle records. The input is
// tried twice: as a whole BSON document, and as the element list of one (so
// that nearly every input gets past the length header). A file review reads
// everything an asset bundle reads and more, so the two must agree: a review
// that decodes implies a bundle that decodes with the same view paths.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dodozadi/internal/streaming/db/model/asset_bundle.h"
#include "dodozadi/internal/streaming/db/model/file_review.h"

namespace model = dodozadi::streaming::db::model;

namespace {

void DecodeBoth(const bson_t& document) {
    model::AssetBundle bundle;
    model::FileReview review;
    auto bundleStatus = model::Decode(document, bundle);
    auto reviewStatus = model::Decode(document, review);
    for (const auto* status : {&bundleStatus, &reviewStatus}) {
        if (!*status && status->error().text.rfind("error decoding ", 0) != 0) std::abort();
    }
    if (reviewStatus && (!bundleStatus || bundle.ViewPaths != review.ViewPaths)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bson_t document;
    if (bson_init_static(&document, data, size)) DecodeBoth(document);

    if (size > 16 * 1024 * 1024) return 0;
    std::string wrapped(4, '\0');
    wrapped.append(reinterpret_cast<const char*>(data), size);
    wrapped.push_back('\0');
    uint32_t length = BSON_UINT32_TO_LE(static_cast<uint32_t>(wrapped.size()));
    std::memcpy(wrapped.data(), &length, 4);
    if (bson_init_static(&document, reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size())) {
        DecodeBoth(document);
    }
    return 0;
}
