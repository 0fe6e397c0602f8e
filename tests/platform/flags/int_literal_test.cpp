/*
 * Checks ParseIntLiteral with two tables: texts that yield a signed 64-bit value, and texts that
 * are refused, with the error expected. Both tests loop over their table and name the text in a
 * failure, so a new case is one more row. The second table also fixes which error wins when a text
 * has two faults.
 */
#include "platform/flags/int_literal.h"

#include <gtest/gtest.h>

namespace platform::flags {
namespace {

// A leading zero alone means octal, so 017 is 8 + 7 = 15, and an underscore may follow a base
// prefix as well as a digit. The INT64_MIN rows have a magnitude one above INT64_MAX, so the
// digits can't be held as a positive int64_t and negated afterwards.
TEST(IntLiteralTest, AcceptsSignsBasesAndUnderscores) {
    const std::pair<const char*, int64_t> cases[] = {
        {"0", 0},
        {"5001", 5001},
        {"+7", 7},
        {"-7", -7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-0x10", -16},
        {"0o17", 15},
        {"0O17", 15},
        {"017", 15},
        {"00", 0},
        {"0b101", 5},
        {"0B1", 1},
        {"1_000_000", 1000000},
        {"0x_ff", 255},
        {"0_7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-0x8000000000000000", INT64_MIN},
    };
    for (const auto& [text, value] : cases) {
        auto parsed = ParseIntLiteral(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, value) << text;
    }
}

// The limit is the signed one: 0xffffffffffffffff fits 64 unsigned bits and is still out of range.
// In the last row the overflow outranks the doubled underscore, which alone, as in 1__0, is a
// syntax error.
TEST(IntLiteralTest, RefusesMalformedAndOverlongLiterals) {
    const std::pair<const char*, IntLiteralError> cases[] = {
        {"", IntLiteralError::Syntax},
        {"-", IntLiteralError::Syntax},
        {"+-1", IntLiteralError::Syntax},
        {" 1", IntLiteralError::Syntax},
        {"1 ", IntLiteralError::Syntax},
        {"abc", IntLiteralError::Syntax},
        {"08", IntLiteralError::Syntax},
        {"0x", IntLiteralError::Syntax},
        {"0x_", IntLiteralError::Syntax},
        {"0b2", IntLiteralError::Syntax},
        {"0xg", IntLiteralError::Syntax},
        {"1.5", IntLiteralError::Syntax},
        {"_1", IntLiteralError::Syntax},
        {"1_", IntLiteralError::Syntax},
        {"1__0", IntLiteralError::Syntax},
        {"9223372036854775808", IntLiteralError::OutOfRange},
        {"-9223372036854775809", IntLiteralError::OutOfRange},
        {"0xffffffffffffffff", IntLiteralError::OutOfRange},
        // Overflow is seen while reading the digits, before the bad tail.
        {"99999999999999999999x", IntLiteralError::OutOfRange},
        // Within the unsigned range the bad tail decides.
        {"9223372036854775808x", IntLiteralError::Syntax},
        {"1__99999999999999999999", IntLiteralError::OutOfRange},
    };
    for (const auto& [text, error] : cases) {
        auto parsed = ParseIntLiteral(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

}  // namespace
}  // namespace platform::flags
