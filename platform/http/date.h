// HTTP dates: IMF-fixdate out, all three forms of RFC 9110 in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

using SystemTime = std::chrono::system_clock::time_point;

// "Sun, 06 Nov 1994 08:49:37 GMT" (UTC, whole seconds).
std::string FormatHttpDate(SystemTime time);
// IMF-fixdate, RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") or asctime
// ("Sun Nov  6 08:49:37 1994"); nullopt when none parses.
std::optional<SystemTime> ParseHttpDate(std::string_view text);

}  // namespace platform::http
