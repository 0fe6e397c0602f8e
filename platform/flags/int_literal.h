// Signed 64-bit integer literals as flags accept them: an optional sign, then
// decimal, 0x/0X hexadecimal, 0o/0O or a leading 0 octal, or 0b/0B binary, with
// underscores allowed only between digits (or between the base prefix and a digit).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace platform::flags {

enum class IntLiteralError {
    Syntax,      // not a literal
    OutOfRange,  // a literal, but outside the signed 64-bit range
};

std::expected<int64_t, IntLiteralError> ParseIntLiteral(std::string_view text);

}  // namespace platform::flags
