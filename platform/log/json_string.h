// JSON string literals for log lines that tools parse (JSON lines): a text
// taken from a request can neither end the line nor break its structure.
#pragma once

#include <string>
#include <string_view>

namespace platform::log {

// Appends text as a JSON string, quotes included: '"', '\' and the controls
// escaped, well-formed UTF-8 as it is, and each byte of malformed UTF-8 as
// U+FFFD, so the line stays valid JSON whatever the text held.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace platform::log
