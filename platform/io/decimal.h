// Decimal integers as headers, fields and the environment carry them: ASCII
// digits only, leading zeros allowed, no blanks, no other base; a leading "+"
// or "-" only where the caller allows a sign.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace platform::io {

enum class DecimalError {
    Syntax,      // not a decimal number under the rules asked for
    OutOfRange,  // a decimal number outside the result's range
};

enum class Sign { Forbidden, Allowed };

// A number in the signed 64-bit range.
std::expected<int64_t, DecimalError> ParseInt64(std::string_view text, Sign sign);

// A number of digits only in the unsigned 64-bit range.
std::expected<uint64_t, DecimalError> ParseUint64(std::string_view text);

}  // namespace platform::io
