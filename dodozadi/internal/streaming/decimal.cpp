/*
 * Puts the platform's number parsers behind the service's error wording. Both functions pass
 * through one template, which hands a parsed value on unchanged and turns a failure into a message
 * quoting the input.
 */
#include "dodozadi/internal/streaming/decimal.h"

#include <string>

#include "platform/io/decimal.h"

namespace dodozadi::streaming {
namespace {

template <typename T>
platform::Result<T> inServiceWords(std::string_view text, std::expected<T, platform::io::DecimalError> parsed) {
    if (parsed) return *parsed;
    // Every failure other than OutOfRange reads as a syntax error.
    const char* reason =
        parsed.error() == platform::io::DecimalError::OutOfRange ? "value out of range" : "invalid syntax";
    return platform::Fail("parsing \"" + std::string(text) + "\": " + reason);
}

}  // namespace

platform::Result<int64_t> parseInt64(std::string_view text) {
    return inServiceWords(text, platform::io::ParseInt64(text, platform::io::Sign::Allowed));
}

platform::Result<uint64_t> parseUint64(std::string_view text) {
    return inServiceWords(text, platform::io::ParseUint64(text));
}

}  // namespace dodozadi::streaming
