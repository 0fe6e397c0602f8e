// The check behind the HTTP date fuzz target, shared by the libFuzzer entry
// point and the seed-replay test.
#pragma once

#include <string_view>

#include "fuzz/http/require.h"
#include "platform/http/date.h"

namespace platform::http::fuzz {

// Input: a date text. A date that parses formats and parses back to itself.
inline void ParseDate(std::string_view input) {
    auto parsed = ParseHttpDate(input);
    if (!parsed) return;
    auto again = ParseHttpDate(FormatHttpDate(*parsed));
    Require(again && *again == *parsed);
}

}  // namespace platform::http::fuzz
