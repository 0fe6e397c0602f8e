// The Range header parser, the chunk limit and the decimal reader behind them.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/decimal.h"
#include "dodozadi/internal/streaming/ranges.h"
#include "tests/support/dodozadi/log_capture.h"

namespace dodozadi::streaming {
namespace {

struct ParseCase {
    std::string header;
    // Signed, so that zero and negative sizes can be tested as well.
    int64_t size;
    // Each range is a start and a length, while the header names an inclusive end: 5-15 becomes
    // {5, 11}. An end past the size is cut, so 900-5000 of 1000 bytes becomes {900, 100}.
    std::vector<Range> ranges;  // expected when error is empty
    std::string error;
};

// A suffix counts from the end: -100 of 1000 bytes gives {900, 100}, -5000 is cut to {0, 1000},
// and -0 gives the empty window {1000, 0}. Ranges keep the order of the header and are not merged
// when they overlap.
TEST(ParseRangesTest, FollowsTheByteRangeRulesWithTheServiceDeviations) {
    const std::string invalid(kInvalidRange);
    const std::string noOverlap(kFailedToOverlap);
    // A window past the size is dropped as long as another one fits, so "1000-,0-9" gives {0, 10}.
    // The overlap error appears only when windows were dropped and none is left; a header with no
    // windows at all succeeds with an empty list. A malformed element wins over both.
    const std::vector<ParseCase> cases = {
        {"bytes=0-99", 1000, {{0, 100}}, ""},
        {"bytes=900-", 1000, {{900, 100}}, ""},
        {"bytes=900-5000", 1000, {{900, 100}}, ""},
        {"bytes=-100", 1000, {{900, 100}}, ""},
        {"bytes=-5000", 1000, {{0, 1000}}, ""},
        {"bytes=-0", 1000, {{1000, 0}}, ""},
        {"bytes=-+5", 1000, {{995, 5}}, ""},
        {"bytes= 0 - 99 ", 1000, {{0, 100}}, ""},
        {"bytes=\t0\r\n-\n99", 1000, {{0, 100}}, ""},
        {"bytes=+0-+99", 1000, {{0, 100}}, ""},
        {"bytes=000-0099", 1000, {{0, 100}}, ""},
        {"bytes=0-9,5-15", 1000, {{0, 10}, {5, 11}}, ""},
        {"bytes=500-509,0-9", 1000, {{500, 10}, {0, 10}}, ""},
        {"bytes=1000-,0-9", 1000, {{0, 10}}, ""},
        {"bytes=, ,0-9,,", 1000, {{0, 10}}, ""},
        {"bytes=", 1000, {}, ""},
        {"bytes=,, ,", 1000, {}, ""},
        {"bytes=999-999", 1000, {{999, 1}}, ""},
        {"bytes=0-9223372036854775807", 1000, {{0, 1000}}, ""},
        // The unit is exact and nothing may surround the "=".
        {"Bytes=0-99", 1000, {}, invalid},
        {"bytes =0-99", 1000, {}, invalid},
        {" bytes=0-99", 1000, {}, invalid},
        {"items=0-99", 1000, {}, invalid},
        {"", 1000, {}, invalid},
        // Malformed elements; one of them rejects the whole header.
        {"bytes=5-2", 1000, {}, invalid},
        {"bytes=-", 1000, {}, invalid},
        {"bytes=--5", 1000, {}, invalid},
        {"bytes=-abc", 1000, {}, invalid},
        {"bytes=abc", 1000, {}, invalid},
        {"bytes=abc-", 1000, {}, invalid},
        {"bytes=5-2-1", 1000, {}, invalid},
        {"bytes=-5-", 1000, {}, invalid},
        {"bytes=0-9,abc", 1000, {}, invalid},
        {"bytes=0-9,1000-,x-1", 1000, {}, invalid},
        {"bytes=0x10-20", 1000, {}, invalid},
        {"bytes=1 0-20", 1000, {}, invalid},
        {"bytes=9223372036854775808-", 1000, {}, invalid},
        {"bytes=-9223372036854775808", 1000, {}, invalid},
        // Windows starting at or past the size are skipped without reading their end.
        {"bytes=1000-", 1000, {}, noOverlap},
        {"bytes=2000-abc", 1000, {}, noOverlap},
        {"bytes=1000-,2000-", 1000, {}, noOverlap},
        {"bytes=0-", 0, {}, noOverlap},
        {"bytes=-5", 0, {{0, 0}}, ""},
        // A negative size only yields windows the caller has to refuse.
        {"bytes=-5", -10, {{0, -10}}, ""},
        {"bytes=0-", -10, {}, noOverlap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("header \"" + c.header + "\", size " + std::to_string(c.size));
        auto parsed = parseRanges(c.header, c.size);
        if (c.error.empty()) {
            // Has to stop the test here, because the next line dereferences the result, which
            // holds no value after a failure.
            ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
            EXPECT_EQ(*parsed, c.ranges);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().text, c.error);
        }
    }
}

// Covers both ends of the 64-bit range and the first value beyond each. One sign is accepted and
// leading zeros do not mean octal, so "0100" is 100. Spaces, exponents, hex prefixes and digit
// separators are refused.
TEST(ParseInt64Test, ReadsSignedDecimalsOnly) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {"0", 0},
        {"+42", 42},
        {"-42", -42},
        {"0100", 100},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        auto parsed = parseInt64(text);
        // Tests whether a value is expected, not what it is, so the case that expects 0 still
        // takes this branch.
        if (expected) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, *expected);
        } else {
            EXPECT_FALSE(parsed.has_value());
        }
    }
    // The two messages tell text that is not a number from a number that does not fit, and both
    // quote the input.
    EXPECT_EQ(parseInt64("abc").error().text, "parsing \"abc\": invalid syntax");
    EXPECT_EQ(parseInt64("99999999999999999999").error().text, "parsing \"99999999999999999999\": value out of range");
}

// Zero and negative limits are returned as they stand, so callers have to cope with them. Only
// text that cannot be parsed is logged before the default of 20000000 is used.
TEST(GetMaxChunkSizeTest, ReadsTheLimitAtEveryCallAndFallsBackToTheDefault) {
    struct Case {
        // nullopt removes the variable, while "" sets it to an empty value. Both give the default
        // without a log entry.
        std::optional<std::string> value;
        int64_t limit;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 20000000, {}},
        {"", 20000000, {}},
        {"1000", 1000, {}},
        {"0", 0, {}},
        {"-5", -5, {}},
        {"+7", 7, {}},
        {"20MiB", 20000000, {"ERROR: parsing \"20MiB\": invalid syntax"}},
        {"99999999999999999999", 20000000, {"ERROR: parsing \"99999999999999999999\": value out of range"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // The variable belongs to the whole process and would carry over from the previous case,
        // so each case either sets or removes it.
        if (c.value) {
            ::setenv(kMaxChunkSizeVariable, c.value->c_str(), 1);
        } else {
            ::unsetenv(kMaxChunkSizeVariable);
        }
        // A new capture for each case, so entries from an earlier bad value do not count against
        // the next one.
        testing::LogCapture log;
        EXPECT_EQ(getMaxChunkSize(log.CapturingLogger()), c.limit);
        EXPECT_EQ(log.Entries(), c.entries);
    }
    ::unsetenv(kMaxChunkSizeVariable);
}

}  // namespace
}  // namespace dodozadi::streaming
