// Double-quoted, escaped form of a text for messages and logs: printable
// characters as they are, the rest as \n-style, \xHH, \uHHHH or \UHHHHHHHH
// escapes, so a value with control characters or bad UTF-8 reads unambiguously.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::log {

// Decodes one well-formed UTF-8 sequence at the start of text into rune and
// returns its length; 0 when text starts with none (a lone or malformed byte).
size_t DecodeRune(std::string_view text, char32_t& rune);

std::string Quote(std::string_view text);

// Appends text with CR, LF, tab, the other C0 controls and DEL written as
// visible escapes (\r, \n, \t, \x1b, \x7f) and every other byte as it is. A
// value taken from a request then cannot end a log entry or forge another.
void AppendEscapingControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

}  // namespace platform::log
