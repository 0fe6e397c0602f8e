// Cleaning and escaping paths, and escaping text for HTML replies.
#include <gtest/gtest.h>

#include "platform/http/routing/replies.h"
#include "platform/http/routing/url_path.h"

namespace platform::http {
namespace {

// A ".." removes the element before it, vanishes at the root and is kept at the front of a
// relative path. In "a/b/../../../c/./d/.." the first two cancel b and a, the third stays, and the
// last cancels d, which leaves "../c".
TEST(CleanPath, CleansLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {"/", "/"},
        {"a/b/c", "a/b/c"},
        {"/a//b", "/a/b"},
        {"/a/./b/", "/a/b"},
        {"/a/b/..", "/a"},
        {"/../a", "/a"},
        {"/..", "/"},
        {"a/../..", ".."},
        {"../../a/b/../c", "../../a/c"},
        {"./", "."},
        {"a/../../b", "../b"},
        {"//a///b//", "/a/b"},
        {"/a/b/c/../../d", "/a/d"},
        {"a/b/../../../c/./d/..", "../c"},
        {"../..//a/..", "../.."},
        {"..", ".."},
        {"/.a/..b/.../.", "/.a/..b/..."},
    };
    for (const auto& [path, cleaned] : cases) EXPECT_EQ(CleanPath(path), cleaned) << path;
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
    EXPECT_EQ(EscapePath("/a-b_c.d~e/$&+,:;=@"), "/a-b_c.d~e/$&+,:;=@");
    // A percent sign is escaped as well, so the input must be an unescaped path; escaping twice
    // would turn "%20" into "%2520".
    EXPECT_EQ(EscapePath("/a b?c#d%e\"'<>!*()"), "/a%20b%3Fc%23d%25e%22%27%3C%3E%21%2A%28%29");
    // Escaping goes byte by byte, so a two-byte UTF-8 character gives two escapes.
    EXPECT_EQ(EscapePath("/\xC3\xA9\x01"), "/%C3%A9%01");
}

TEST(HtmlEscape, EscapesTheFiveCharacters) {
    EXPECT_EQ(HtmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace platform::http
