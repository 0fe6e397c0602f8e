#include "platform/log/quote.h"

#include <gtest/gtest.h>

namespace platform::log {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"./", R"("./")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Bad UTF-8: a lone continuation, a cut sequence, an overlong form, a surrogate.
        {"\x80", R"("\x80")"},
        {"\xe2\x82", R"("\xe2\x82")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        // Valid but not printable: C1 control, no-break space, format and private-use characters.
        {"\xc2\x85", R"("\u0085")"},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xe2\x80\xae", R"("\u202e")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(Quote(text), quoted) << quoted;
}

}  // namespace
}  // namespace platform::log
