// The checks behind the record decoding fuzz target, shared by the libFuzzer
// entry point and the seed-replay test. A broken invariant traps.
//
// The input is tried twice: as a whole BSON document, and as the element
// list of one (so that nearly every input gets past the length header). A
// file review reads everything an asset bundle reads and more, so the two
// must agree: a review that decodes implies a bundle that decodes with the
// same view paths. Every failure is a decoding error.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/db/model/asset_bundle.h"
#include "dodozadi/internal/streaming/db/model/file_review.h"

namespace dodozadi::streaming::db::fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

inline void DecodeBothRecords(const bson_t& document) {
    model::AssetBundle bundle;
    model::FileReview review;
    auto bundleStatus = model::Decode(document, bundle);
    auto reviewStatus = model::Decode(document, review);
    for (const auto* status : {&bundleStatus, &reviewStatus}) {
        Require(*status || status->error().text.rfind("error decoding ", 0) == 0);
    }
    Require(!reviewStatus || (bundleStatus && bundle.ViewPaths == review.ViewPaths));
}

inline void RecordDecoding(std::string_view input) {
    bson_t document;
    if (bson_init_static(&document, reinterpret_cast<const uint8_t*>(input.data()), input.size())) {
        DecodeBothRecords(document);
    }
    std::string wrapped(4, '\0');
    wrapped.append(input);
    wrapped.push_back('\0');
    uint32_t length = BSON_UINT32_TO_LE(static_cast<uint32_t>(wrapped.size()));
    std::memcpy(wrapped.data(), &length, 4);
    if (bson_init_static(&document, reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size())) {
        DecodeBothRecords(document);
    }
}

}  // namespace dodozadi::streaming::db::fuzz
