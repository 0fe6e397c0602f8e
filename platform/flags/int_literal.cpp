/*
 * Reads a signed 64-bit integer in decimal, or in another base chosen by a leading 0, 0x, 0o or
 * 0b, and tells bad syntax from a value out of range.
 */
#include "platform/flags/int_literal.h"

#include <limits>

#include "platform/io/digit.h"

namespace platform::flags {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::expected<int64_t, IntLiteralError> ParseIntLiteral(std::string_view text) {
    auto fail = [](IntLiteralError e) { return std::unexpected(e); };
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return fail(IntLiteralError::Syntax);

    int base = 10;
    if (text[0] == '0') {
        // A marker counts only with something after it: "0x" alone is taken as octal and fails on
        // the x.
        char marker = text.size() >= 3 ? Lower(text[1]) : '\0';
        base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 8;
        text.remove_prefix(base == 8 && marker != 'o' ? 1 : 2);
    }

    // The digits accumulate unsigned; an overflow there is reported at once,
    // misplaced underscores after the whole text, the signed range last.
    uint64_t magnitude = 0;
    // So "0" alone is zero and "0x_ff" passes, while "_1", "1__2" and "12_" are refused.
    bool previousIsDigit = base != 10;  // a base prefix or the octal 0 counts as a digit
    bool underscoresWellPlaced = true;
    for (char c : text) {
        if (c == '_') {
            underscoresWellPlaced = underscoresWellPlaced && previousIsDigit;
            previousIsDigit = false;
            continue;
        }
        int digit = io::DigitValue(c);
        if (digit < 0 || digit >= base) return fail(IntLiteralError::Syntax);
        // Tested by division beforehand, because the multiplication itself would wrap unnoticed.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) {
            return fail(IntLiteralError::OutOfRange);
        }
        magnitude = magnitude * base + digit;
        previousIsDigit = true;
    }
    if (!underscoresWellPlaced || !previousIsDigit) return fail(IntLiteralError::Syntax);

    // The negative side reaches one further: -9223372036854775808 is accepted, the same number
    // without the sign is not.
    constexpr uint64_t kNegativeLimit = uint64_t{1} << 63;
    if (magnitude > (negative ? kNegativeLimit : kNegativeLimit - 1)) {
        return fail(IntLiteralError::OutOfRange);
    }
    // Negating while unsigned avoids signed overflow for that lowest value.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace platform::flags
