/*
 * Compares the directory page with its exact HTML, then checks on its own the rule that keeps a
 * name with a colon a relative link.
 */
#include "platform/http/files/detail/file_server_listing.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(ListingTest, SortsEscapesAndLinksRelatively) {
    // Given out of order, the names come back sorted by byte, so "<" leads and the UTF-8 name is
    // last. Each is percent-encoded in the link but HTML-escaped in the text.
    std::string page = DirectoryListing({
        {"b.jar", false},
        {"a dir", true},
        {"<x>&\"'.pom", false},
        {"c:d", false},
        {"q?#%", false},
        {"\xc3\xa9.txt", false},
    });
    EXPECT_EQ(page,
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "<a href=\"%3Cx%3E&%22%27.pom\">&lt;x&gt;&amp;&#34;&#39;.pom</a>\n"
              "<a href=\"a%20dir/\">a dir/</a>\n"
              "<a href=\"b.jar\">b.jar</a>\n"
              "<a href=\"./c:d\">c:d</a>\n"
              "<a href=\"q%3F%23%25\">q?#%</a>\n"
              "<a href=\"%C3%A9.txt\">\xc3\xa9.txt</a>\n"
              "</pre>\n");
}

TEST(ListingTest, EmptyDirectoryHasOnlyTheFrame) {
    EXPECT_EQ(DirectoryListing({}),
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n");
}

TEST(ListingTest, ColonOnlyMattersBeforeTheFirstSlash) {
    // Without "./" a browser would take "a:" for a URL scheme; after a slash a colon cannot be
    // read so.
    EXPECT_EQ(RelativeReference("a:b/"), "./a:b/");
    EXPECT_EQ(RelativeReference("ab/c:d"), "ab/c:d");
    EXPECT_EQ(RelativeReference("plain"), "plain");
}

}  // namespace
}  // namespace platform::http
