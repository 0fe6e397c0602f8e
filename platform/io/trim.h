// Cutting blanks from both ends of a text, for parsers of header and field values.
#pragma once

#include <string_view>

namespace platform::io {

// text without the leading and trailing characters that appear in blanks.
inline std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n") {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace platform::io
