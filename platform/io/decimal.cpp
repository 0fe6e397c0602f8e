#include "platform/io/decimal.h"

#include <limits>

namespace platform::io {
namespace {

// One or more digits, at most `limit`.
std::expected<uint64_t, DecimalError> ParseMagnitude(std::string_view digits, uint64_t limit) {
    if (digits.empty()) return std::unexpected(DecimalError::Syntax);
    uint64_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(DecimalError::Syntax);
        // Keep reading after an overflow: a later non-digit makes it a syntax error.
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (overflow || value > (limit - digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (overflow) return std::unexpected(DecimalError::OutOfRange);
    return value;
}

}  // namespace

std::expected<int64_t, DecimalError> ParseInt64(std::string_view text, Sign sign) {
    bool negative = false;
    if (sign == Sign::Allowed && !text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The most negative value has a magnitude one past the largest positive one.
    constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
    auto magnitude = ParseMagnitude(text, negative ? kLargest + 1 : kLargest);
    if (!magnitude) return std::unexpected(magnitude.error());
    return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

std::expected<uint64_t, DecimalError> ParseUint64(std::string_view text) {
    return ParseMagnitude(text, std::numeric_limits<uint64_t>::max());
}

}  // namespace platform::io
