/*
 * Checks how ParseMediaType splits a header value into a type and its parameters. Type and
 * parameter names come back in lower case, while parameter values keep their case and lose their
 * quotes and escapes. One table holds values that must parse, the other malformed ones, where the
 * error text and what is left of the type are compared.
 */
#include <gtest/gtest.h>

#include "platform/http/forms/detail/form_media_type.h"

namespace platform::http {
namespace {

TEST(ParseMediaTypeTest, ReadsTypeAndParameters) {
    using Parameters = std::map<std::string, std::string>;
    // Within quotes a semicolon does not end the parameter, and a backslash keeps the quote after
    // it. One semicolon at the end is allowed, with or without blanks.
    const std::tuple<std::string, std::string, Parameters> cases[] = {
        {"text/plain", "text/plain", {}},
        {"  Multipart/Form-Data ; Boundary=AbC ; charset=\"utf-8\"",
         "multipart/form-data",
         {{"boundary", "AbC"}, {"charset", "utf-8"}}},
        {"form-data; name=\"a \\\"b\\\" ;c\"; filename=\"\"", "form-data", {{"name", "a \"b\" ;c"}, {"filename", ""}}},
        {"text/plain;", "text/plain", {}},
        {"text/plain; a=1 ; ", "text/plain", {{"a", "1"}}},
    };
    for (const auto& [value, type, parameters] : cases) {
        MediaTypeResult result = ParseMediaType(value);
        // The message is built only when the check fails, which is when error holds a value to
        // read.
        EXPECT_FALSE(result.error) << value << ": " << result.error->text;
        EXPECT_EQ(result.mediaType.type, type) << value;
        EXPECT_EQ(result.mediaType.parameters, parameters) << value;
    }
}

TEST(ParseMediaTypeTest, ReportsMalformedValues) {
    // Names are compared without case, so a and A are duplicates, and that error clears the type
    // too. Of two semicolons at the end, the second is an error.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"", "", "mime: no media type"},
        {"/plain", "", "mime: no media type"},
        {"text plain", "", "mime: expected slash after first token"},
        {"text/", "", "mime: expected token after slash"},
        {"text/plain/x", "", "mime: unexpected content after media subtype"},
        // A bad parameter list keeps the type.
        {"text/plain; charset", "text/plain", "mime: invalid media parameter"},
        {"text/plain; a=\"open", "text/plain", "mime: invalid media parameter"},
        {"text/plain; a=1;;", "text/plain", "mime: invalid media parameter"},
        {"text/plain; a=1; A=2", "", "mime: duplicate parameter name"},
    };
    for (const auto& [value, type, error] : cases) {
        MediaTypeResult result = ParseMediaType(value);
        // Stops the test here, as the next line reads through error.
        ASSERT_TRUE(result.error) << value;
        EXPECT_EQ(result.error->text, error) << value;
        EXPECT_EQ(result.mediaType.type, type) << value;
        // Parameters read before the fault are dropped as well, such as a=1 before ";;".
        EXPECT_TRUE(result.mediaType.parameters.empty()) << value;
    }
}

}  // namespace
}  // namespace platform::http
