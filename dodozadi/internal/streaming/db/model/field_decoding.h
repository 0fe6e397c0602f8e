// How stored documents meet record fields: which key fills which field, and
// which stored types read as text. Shared by the record decoders.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <bson/bson.h>

#include "platform/io/error.h"

namespace dodozadi::streaming::db::model {

// Called with the stored name of the field a key fills and the key's value.
using FieldDecoder = std::function<platform::Status(std::string_view field, const bson_iter_t& value)>;

// Hands every element whose key names one of fields (exactly, or in lower
// case) to decode, in document order; other keys are skipped. Fails on a
// corrupt document and on the first error of decode.
platform::Status DecodeFields(const bson_t& document, std::span<const std::string_view> fields,
                              const FieldDecoder& decode);

// A list of texts: an array of text elements; null or undefined give an empty list.
platform::Status DecodeTextList(const bson_iter_t& value, std::vector<std::string>& out);

// An optional text: null or undefined give none, a text value gives its text.
platform::Status DecodeOptionalText(const bson_iter_t& value, std::optional<std::string>& out);

}  // namespace dodozadi::streaming::db::model
