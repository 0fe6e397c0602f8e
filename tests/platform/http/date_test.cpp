/*
 * Tests both directions of HTTP dates: FormatHttpDate writes one fixed form in whole seconds, and
 * ParseHttpDate reads three forms back to a time point or refuses the text. Most cases share
 * kSample, so the different spellings are compared with one instant. Only the two-digit year test
 * computes its expectations from the current date.
 */
#include "platform/http/date.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using std::chrono::seconds;

const SystemTime kSample{seconds(784111777)};  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, FormatsImfFixdateInUtc) {
    EXPECT_EQ(FormatHttpDate(kSample), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(kSample + std::chrono::milliseconds(999)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(SystemTime{seconds(951782400)}), "Tue, 29 Feb 2000 00:00:00 GMT");
    // Before the epoch a fraction of a second rounds down too.
    EXPECT_EQ(FormatHttpDate(SystemTime{std::chrono::milliseconds(-1500)}), "Wed, 31 Dec 1969 23:59:58 GMT");
    EXPECT_EQ(FormatHttpDate(SystemTime{seconds(-9214560000)}), "Sat, 01 Jan 1678 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeFormsOfRfc9110) {
    // The year 94 reads as 1994 only while 2094 lies more than fifty years ahead. In the last form
    // a one-digit day needs two spaces or a zero before it; the next test refuses a single space.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun Nov 06 08:49:37 1994"}) {
        auto parsed = ParseHttpDate(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, kSample) << text;
    }
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(SystemTime{seconds(4102444799)})), SystemTime{seconds(4102444799)});
}

TEST(HttpDate, RejectsTextsOfNoForm) {
    for (const char* text :
         {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT ", " Sun, 06 Nov 1994 08:49:37 GMT",
          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 nov 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:37 GMT", "Sun, 06 Nov 94 08:49:37 GMT",
          "Sunday, 06-Nov-1994 08:49:37 GMT", "Sun Nov  6 08:49:37 94", "Sun Nov 6 08:49:37 1994",
          "1994-11-06T08:49:37Z",
          // beyond what a system_clock time point holds
          "Sun Nov  6 18:49:37 4133", "Fri, 01 Jan 1600 00:00:00 GMT"}) {
        EXPECT_FALSE(ParseHttpDate(text)) << '"' << text << '"';
    }
}

TEST(HttpDate, TwoDigitYearsAreNeverMoreThanFiftyYearsAhead) {
    // Checked against the current year, whatever it is.
    int year = static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year());
    for (int ahead : {0, 49, 50, 51, 99}) {
        // Exactly fifty years ahead stays in the future, and one more falls back a century: seen
        // from 2026, 76 means 2076 but 77 means 1977.
        int expected = year + ahead > year + 50 ? year + ahead - 100 : year + ahead;
        char text[64];
        // The text says Monday whatever the date, so these cases parse only if the weekday is not
        // checked against it.
        std::snprintf(text, sizeof text, "Monday, 01-Jan-%02d 00:00:00 GMT", (year + ahead) % 100);
        auto parsed = ParseHttpDate(text);
        ASSERT_TRUE(parsed) << text;
        auto parsedYear =
            static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*parsed)).year());
        EXPECT_EQ(parsedYear, expected) << text;
    }
}

}  // namespace
}  // namespace platform::http
