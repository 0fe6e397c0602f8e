// Signed 64-bit decimal numbers as the service reads them from form fields,
// headers and the environment: an optional "+" or "-", then one or more digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/io/error.h"

namespace dodozadi::streaming {

// Errors read `parsing "<text>": invalid syntax` or `... value out of range`.
platform::Result<int64_t> parseInt64(std::string_view text);

}  // namespace dodozadi::streaming
