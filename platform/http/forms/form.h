// Form values from a query and from url-encoded or multipart/form-data bodies.
// Parsing is lenient: whatever parses is kept, and the first error is returned
// beside it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/error.h"
#include "platform/io/io.h"

namespace platform::http {

using Values = std::map<std::string, std::vector<std::string>>;

struct FormResult {
    Values values;
    std::optional<Error> error;
};

// Limits of body parsing.
inline constexpr size_t kMaxUrlEncodedBody = 10 << 20;     // 10 MiB
inline constexpr size_t kMultipartFileMemory = 32 << 20;   // 32 MiB
inline constexpr size_t kMultipartOtherFields = 10 << 20;  // 10 MiB
inline constexpr size_t kMaxMultipartParts = 1000;
inline constexpr size_t kMaxMultipartHeaderLines = 10000;  // in all parts together
// What keeping a part's header line costs beyond its text, charged against
// kMultipartOtherFields, so a block of short lines ("a:") cannot cost many
// times its size.
inline constexpr size_t kMultipartHeaderLineOverhead = 100;
inline constexpr size_t kMaxFormAmpersands = 10000;  // this many "&" or more: no values

// Pairs split at "&", each at its first "="; "+" is a space, "%XX" a byte;
// a pair holding ";" or a bad escape is skipped (first error kept); a text
// with kMaxFormAmpersands or more "&" gives no values and an error.
FormResult ParseQuery(std::string_view query);

// The body's values for a request of the given method and Content-Type.
// Only POST, PUT and PATCH have body values; other types contribute nothing.
// The caller merges them with the query's: a url-encoded body's values go
// before the query's, a multipart body's after them. Multipart file parts
// are read past and dropped (nothing asks for uploads); non-file values and
// part headers share kMultipartOtherFields.
FormResult ParseBodyForm(const std::string& method, const std::string& contentType, io::Reader& body);

}  // namespace platform::http
