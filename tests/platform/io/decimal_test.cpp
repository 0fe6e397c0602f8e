// Decimal integers as headers, fields and the environment carry them.
#include "platform/io/decimal.h"

#include <gtest/gtest.h>

namespace platform::io {
namespace {

// The cases sit on the borders of the grammar and of the int64_t range. How large a magnitude may
// be depends on the sign: 9223372036854775808 is out of range as it stands, yet with '-' before it
// it is exactly INT64_MIN.
TEST(ParseInt64, DigitsOnlyWithASignWhereAllowed) {
    struct Case {
        const char* text;
        Sign sign;
        std::expected<int64_t, DecimalError> expected;
    };
    // std::unexpected converts to the expected field of Case, so one table holds values and both
    // errors.
    const auto syntax = std::unexpected(DecimalError::Syntax);
    const auto range = std::unexpected(DecimalError::OutOfRange);
    const Case cases[] = {
        {"0", Sign::Forbidden, 0},
        {"007", Sign::Forbidden, 7},
        {"9223372036854775807", Sign::Forbidden, INT64_MAX},
        {"9223372036854775808", Sign::Forbidden, range},
        {"+5", Sign::Forbidden, syntax},
        {"-5", Sign::Forbidden, syntax},
        {"+5", Sign::Allowed, 5},
        {"-0", Sign::Allowed, 0},
        {"-9223372036854775808", Sign::Allowed, INT64_MIN},
        {"-9223372036854775809", Sign::Allowed, range},
        {"", Sign::Allowed, syntax},
        {"-", Sign::Allowed, syntax},
        {" 1", Sign::Allowed, syntax},
        {"1 ", Sign::Allowed, syntax},
        {"1a", Sign::Allowed, syntax},
        {"0x10", Sign::Allowed, syntax},
        {"+-1", Sign::Allowed, syntax},
    };
    // The quotes around the text keep an empty string or an outer space visible in a failure.
    for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text, c.sign), c.expected) << '"' << c.text << '"';
}

TEST(ParseUint64, DigitsOnlyUpToTheUnsignedMaximum) {
    EXPECT_EQ(ParseUint64("18446744073709551615"), UINT64_MAX);
    // Twenty-four characters, four of them leading zeros: range is judged by value, not by length.
    EXPECT_EQ(ParseUint64("000018446744073709551615"), UINT64_MAX);
    // One above the maximum must be reported, not wrapped to 0.
    EXPECT_EQ(ParseUint64("18446744073709551616"), std::unexpected(DecimalError::OutOfRange));
    for (const char* text : {"", "+1", "-1", "1.0", "1e3"})
        EXPECT_EQ(ParseUint64(text), std::unexpected(DecimalError::Syntax)) << '"' << text << '"';
}

}  // namespace
}  // namespace platform::io
