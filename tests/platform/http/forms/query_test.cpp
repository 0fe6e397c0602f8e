/*
 * Feeds raw query strings to ParseQuery and compares both halves of its result, the decoded values
 * and the error text. An error does not by itself void the values: a malformed pair drops out
 * alone, while reaching the ampersand limit empties the result.
 */
#include <gtest/gtest.h>

#include "platform/http/forms/form.h"

namespace platform::http {
namespace {

struct QueryCase {
    std::string query;
    Values values;
    std::string error;  // "" for none
};

TEST(ParseQueryTest, DecodesPairsAndSkipsMalformedOnes) {
    // In "a=1;b=2&c=3" the semicolon spoils everything up to the next ampersand, so a and b are
    // both lost and c survives.
    const QueryCase cases[] = {
        {"", {}, ""},
        {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, ""},
        {"a+b=c+d%20e%2B%2b", {{"a b", {"c d e++"}}}, ""},
        {"a=b=c", {{"a", {"b=c"}}}, ""},
        {"a&b=", {{"a", {""}}, {"b", {""}}}, ""},
        {"=x", {{"", {"x"}}}, ""},
        {"&&a=1&", {{"a", {"1"}}}, ""},
        {"k=%00%fF", {{"k", {std::string("\0\xff", 2)}}}, ""},
        {"a=1;b=2&c=3", {{"c", {"3"}}}, "invalid semicolon separator in query"},
        {"a=%zz&b=2", {{"b", {"2"}}}, "invalid URL escape \"%zz\""},
        {"%g1=1&b=2", {{"b", {"2"}}}, "invalid URL escape \"%g1\""},
        {"b=1&a=%2", {{"b", {"1"}}}, "invalid URL escape \"%2\""},
        {"a=%", {}, "invalid URL escape \"%\""},
        {"a=%\n1", {}, "invalid URL escape \"%\\n1\""},
        // The first error is the one kept.
        {"a=%zz&b;=1&c=3", {{"c", {"3"}}}, "invalid URL escape \"%zz\""},
        {"b;&a=%zz", {}, "invalid semicolon separator in query"},
    };
    for (const QueryCase& c : cases) {
        FormResult result = ParseQuery(c.query);
        EXPECT_EQ(result.values, c.values) << c.query;
        // An absent error is turned into "", so the well-formed cases also prove that none was
        // reported.
        EXPECT_EQ(result.error ? result.error->text : "", c.error) << c.query;
    }
}

TEST(ParseQueryTest, TooManyAmpersandsGiveNoValuesAtAll) {
    // Empty pieces yield no values but their ampersands still count: one below the limit passes,
    // exactly the limit fails.
    std::string belowLimit = std::string(kMaxFormAmpersands - 1, '&') + "a=1";
    FormResult below = ParseQuery(belowLimit);
    EXPECT_EQ(below.values, (Values{{"a", {"1"}}}));
    EXPECT_FALSE(below.error);

    FormResult at = ParseQuery("a=1" + std::string(kMaxFormAmpersands, '&'));
    EXPECT_TRUE(at.values.empty());
    ASSERT_TRUE(at.error);
    EXPECT_EQ(at.error->text, "number of URL query parameters exceeded limit");
}

}  // namespace
}  // namespace platform::http
