// Decimal numbers as the service reads them from form fields, headers, the
// environment and the depot client's output, with errors in the service's words.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/io/error.h"

namespace dodozadi::streaming {

// Signed 64-bit: an optional "+" or "-", then one or more digits.
// Errors read `parsing "<text>": invalid syntax` or `... value out of range`.
platform::Result<int64_t> parseInt64(std::string_view text);

// Unsigned 64-bit: digits only, no sign or blank, leading zeros allowed; the
// same errors.
platform::Result<uint64_t> parseUint64(std::string_view text);

}  // namespace dodozadi::streaming
