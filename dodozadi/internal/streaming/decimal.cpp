#include "dodozadi/internal/streaming/decimal.h"

#include <charconv>
#include <string>

namespace dodozadi::streaming {

platform::Result<int64_t> parseInt64(std::string_view text) {
    auto failure = [text](const char* reason) {
        return platform::Fail("parsing \"" + std::string(text) + "\": " + reason);
    };
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return failure("invalid syntax");
    for (char c : digits) {
        if (c < '0' || c > '9') return failure("invalid syntax");
    }
    // Parse the magnitude unsigned so that the most negative value fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (error == std::errc::result_out_of_range || magnitude > limit) return failure("value out of range");
    if (negative) return static_cast<int64_t>(0 - magnitude);
    return static_cast<int64_t>(magnitude);
}

}  // namespace dodozadi::streaming
