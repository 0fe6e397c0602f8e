// GET and HEAD through the program: conditions, ranges, types, listings,
// redirects and paths that try to leave the root.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/http/files/detail/mime_types.h"
#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::WriteFile;

// 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
constexpr time_t kModified = 784111777;
// HTTP dates count whole seconds, so the dates around the file's own probe the boundary: kBefore
// is one second earlier, and kAfter exactly one day later.
const std::string kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kAfter = "Mon, 07 Nov 1994 08:49:37 GMT";
const std::string kEpoch = "Thu, 01 Jan 1970 00:00:00 GMT";

// The type the server gives: the table's for the extension (built in, then
// changed by whichever MIME databases this host has), or else what sniffing
// gives. Computed from the same files the server reads, so the expectation
// holds on a host with globs2, with only mime.types, or with neither.
std::string TypeOr(const std::string& extension, const std::string& sniffed) {
    // An empty answer from the table means that the extension is unknown, and only then does the
    // sniffed type count.
    std::string type(platform::http::TypeByExtension(extension));
    return type.empty() ? sniffed : type;
}

// Sets access and modification time alike, with zero nanoseconds so that the file's time equals an
// HTTP date exactly. The assertion returns from this helper only; the calling test goes on after a
// failure.
void SetModified(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class FileServingTest : public ::testing::Test {
protected:
    // Files are written straight to disk, so their dates can be fixed without an upload. Each date
    // is set after the write, because writing would replace it with the current time.
    void SetUp() override {
        std::filesystem::create_directories(base_ + "/sub");
        WriteFile(base_ + "/ten.bin", "0123456789");
        SetModified(base_ + "/ten.bin", kModified);
        WriteFile(base_ + "/empty.bin", "");
        WriteFile(base_ + "/epoch.bin", "0123456789");
        SetModified(base_ + "/epoch.bin", 0);
    }

    JarvaultServer server_;
    // Initialised from server_, so it has to stay declared below it: members are built in order of
    // declaration.
    const std::string base_ = server_.Root() + kRepo;
};

// One GET and its expected answer. Rows only read the files made in SetUp, so they do not depend
// on each other.
struct ConditionalCase {
    std::string name;
    std::string file;
    Headers headers;
    int status;
    std::string body;          // checked unless the answer is multipart
    std::string contentRange;  // "" for none
};

TEST_F(FileServingTest, ConditionsAndRangesAsOneTable) {
    const ConditionalCase cases[] = {
        {"whole file", "ten.bin", {}, 200, "0123456789", ""},
        {"one range", "ten.bin", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
        {"suffix range", "ten.bin", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        {"open range past the end", "ten.bin", {{"Range", "bytes=8-99"}}, 206, "89", "bytes 8-9/10"},
        {"no range overlaps",
         "ten.bin",
         {{"Range", "bytes=20-"}},
         416,
         "invalid range: failed to overlap\n",
         "bytes */10"},
        {"zero suffix overlaps nothing",
         "ten.bin",
         {{"Range", "bytes=-0"}},
         416,
         "invalid range: failed to overlap\n",
         "bytes */10"},
        {"malformed range", "ten.bin", {{"Range", "bytes=5"}}, 416, "invalid range\n", ""},
        {"other unit", "ten.bin", {{"Range", "lines=1-2"}}, 416, "invalid range\n", ""},
        {"ranges longer than the file", "ten.bin", {{"Range", "bytes=0-5,3-9"}}, 200, "0123456789", ""},
        {"empty file ignores the range", "empty.bin", {{"Range", "bytes=0-"}}, 200, "", ""},
        {"if-match star", "ten.bin", {{"If-Match", "*"}}, 200, "0123456789", ""},
        {"if-match tag", "ten.bin", {{"If-Match", "\"v1\""}}, 412, "", ""},
        {"unmodified since before", "ten.bin", {{"If-Unmodified-Since", kBefore}}, 412, "", ""},
        {"unmodified since at", "ten.bin", {{"If-Unmodified-Since", kAtModified}}, 200, "0123456789", ""},
        {"none-match star", "ten.bin", {{"If-None-Match", "*"}}, 304, "", ""},
        {"none-match tag ignores modified-since",
         "ten.bin",
         {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kAfter}},
         200,
         "0123456789",
         ""},
        {"modified since at", "ten.bin", {{"If-Modified-Since", kAtModified}}, 304, "", ""},
        {"modified since before", "ten.bin", {{"If-Modified-Since", kBefore}}, 200, "0123456789", ""},
        {"unparsable date counts as absent", "ten.bin", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789", ""},
        {"if-range date holds",
         "ten.bin",
         {{"Range", "bytes=0-1"}, {"If-Range", kAtModified}},
         206,
         "01",
         "bytes 0-1/10"},
        {"if-range date differs", "ten.bin", {{"Range", "bytes=0-1"}, {"If-Range", kAfter}}, 200, "0123456789", ""},
        {"if-range tag never holds",
         "ten.bin",
         {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}},
         200,
         "0123456789",
         ""},
        {"failed precondition beats range", "ten.bin", {{"Range", "bytes=0-1"}, {"If-Match", "\"v1\""}}, 412, "", ""},
        // A file dated at the epoch has no Last-Modified, but its date still counts.
        {"epoch file, if-range at the epoch",
         "epoch.bin",
         {{"Range", "bytes=0-3"}, {"If-Range", kEpoch}},
         206,
         "0123",
         "bytes 0-3/10"},
        {"epoch file, if-range later",
         "epoch.bin",
         {{"Range", "bytes=0-3"}, {"If-Range", kAtModified}},
         200,
         "0123456789",
         ""},
        {"epoch file, modified since the epoch", "epoch.bin", {{"If-Modified-Since", kEpoch}}, 304, "", ""},
    };
    // Preconditions are settled before ranges: a failed If-Match gives 412 even with a valid
    // Range. If-None-Match, when present, makes If-Modified-Since irrelevant. A date equal to the
    // file's counts as not modified, giving 304 for If-Modified-Since and 200 for
    // If-Unmodified-Since.
    for (const ConditionalCase& c : cases) {
        auto response = server_.Send("GET", kRepo + "/" + c.file, c.headers);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        EXPECT_EQ(response.header("Content-Range"), c.contentRange) << c.name;
        // The date is expected on every answer for this file, the 304, 412 and 416 ones included.
        if (c.file == "ten.bin") {
            EXPECT_EQ(response.header("Last-Modified"), kAtModified) << c.name;
        }
        if (c.file == "epoch.bin") {
            EXPECT_FALSE(response.hasHeader("Last-Modified")) << c.name;
        }
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(response.header("Accept-Ranges"), "bytes") << c.name;
            // The length is that of the bytes sent, not of the file: bytes=2-4 gives 3.
            EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size())) << c.name;
        }
        if (c.status == 304) {
            EXPECT_FALSE(response.hasHeader("Content-Type")) << c.name;
            EXPECT_FALSE(response.hasHeader("Content-Length")) << c.name;
        }
    }
}

TEST_F(FileServingTest, SeveralRangesGoOutAsMultipartWithExactLength) {
    // The two ranges ask for 2 bytes of 10, so they stay within the file's size and go out as
    // parts. The suffix -1 becomes 9-9.
    auto response = server_.Send("GET", kRepo + "/ten.bin", {{"Range", "bytes=0-0,-1"}});
    ASSERT_EQ(response.status, 206);
    const std::string prefix = "multipart/byteranges; boundary=";
    std::string type = response.header("Content-Type");
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    // The boundary is not known beforehand, so it is taken from the header and the expected body
    // is built around it. Only its form is fixed: 60 lower-case hex digits.
    std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string partType = TypeOr(".bin", "text/plain; charset=utf-8");
    // Every part starts with two dashes and the boundary, and the closing one has two more dashes
    // after it. The line break before a boundary belongs to the delimiter, not to the part's data.
    EXPECT_EQ(response.body, "--" + boundary + "\r\nContent-Range: bytes 0-0/10\r\nContent-Type: " + partType +
                                 "\r\n\r\n0\r\n--" + boundary + "\r\nContent-Range: bytes 9-9/10\r\nContent-Type: " +
                                 partType + "\r\n\r\n9\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

TEST_F(FileServingTest, ARangeOfMoreThan256PiecesGetsTheWholeFile) {
    // At 1000 bytes the file is far larger than the 257 bytes requested below, so the rule about
    // ranges longer than the file cannot explain the full answer. The number of pieces alone does.
    const std::string content(1000, 'c');
    WriteFile(base_ + "/thousand.bin", content);
    // Builds adjoining one-byte ranges; 3 pieces give "bytes=0-0,1-1,2-2".
    auto onePiecePerByte = [](size_t pieces) {
        std::string header = "bytes=0-0";
        for (size_t i = 1; i < pieces; ++i) header += "," + std::to_string(i) + "-" + std::to_string(i);
        return header;
    };
    auto response = server_.Send("GET", kRepo + "/thousand.bin", {{"Range", onePiecePerByte(256)}});
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(response.header("Content-Type").starts_with("multipart/byteranges; "))
        << response.header("Content-Type");

    // One piece past the limit, the Range header is ignored rather than refused: status 200, the
    // full length and no Content-Range.
    response = server_.Send("GET", kRepo + "/thousand.bin", {{"Range", onePiecePerByte(257)}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, content);
    EXPECT_EQ(response.header("Content-Length"), "1000");
    EXPECT_FALSE(response.hasHeader("Content-Range"));
}

TEST_F(FileServingTest, HeadAnswersLikeGetWithoutBody) {
    std::filesystem::create_directories(base_ + "/listed/inner");
    WriteFile(base_ + "/listed/a.jar", "a");
    // Covers a whole file, a partial answer, a 304, a directory listing and a 404, since each
    // builds its headers differently.
    const std::pair<std::string, Headers> requests[] = {
        {"/ten.bin", {}},
        {"/ten.bin", {{"Range", "bytes=1-2"}}},
        {"/ten.bin", {{"If-None-Match", "*"}}},
        {"/listed/", {}},
        {"/missing.jar", {}},
    };
    for (const auto& [path, headers] : requests) {
        auto get = server_.Send("GET", kRepo + path, headers);
        auto head = server_.Send("HEAD", kRepo + path, headers);
        EXPECT_EQ(head.status, get.status) << path;
        EXPECT_EQ(head.body, "") << path;
        // Date is dropped because the clock may move on between the two requests. The fields are
        // copied, so the responses stay intact, and comparing the lists also compares the order of
        // the headers.
        auto withoutDate = [](std::vector<std::pair<std::string, std::string>> fields) {
            std::erase_if(fields, [](const auto& field) { return field.first == "Date"; });
            return fields;
        };
        EXPECT_EQ(withoutDate(head.headers), withoutDate(get.headers)) << path;
    }
}

TEST_F(FileServingTest, EachFileGetsItsOwnLastModified) {
    WriteFile(base_ + "/later.bin", "later");
    // Adding 24 * 60 * 60 = 86400 seconds gives exactly the date in kAfter.
    SetModified(base_ + "/later.bin", kModified + 24 * 60 * 60);
    // The second round asks for each file again after the others were answered, so a date carried
    // over from another file would show. The epoch file must stay without one even right after a
    // dated file.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(server_.Send("GET", kRepo + "/ten.bin").header("Last-Modified"), kAtModified);
        EXPECT_EQ(server_.Send("GET", kRepo + "/later.bin").header("Last-Modified"), kAfter);
        EXPECT_FALSE(server_.Send("GET", kRepo + "/epoch.bin").hasHeader("Last-Modified"));
    }
}

// Small files are read once and sent from memory, larger ones with sendfile;
// sizes on both sides of that 8 KiB point must answer byte for byte alike,
// the sniffed type included.
TEST_F(FileServingTest, FilesOfEverySizeAnswerAlike) {
    for (size_t size : {size_t{300}, size_t{600}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{20000}}) {
        // The name has no extension, so the type rests on this opening tag. The filler letter
        // depends on the position, starting with 'g' at offset 6, so a slice taken from a slightly
        // wrong offset would not compare equal.
        std::string content = "<html>";
        while (content.size() < size) content += static_cast<char>('a' + content.size() % 26);
        const std::string name = "/page-" + std::to_string(size);
        WriteFile(base_ + name, content);
        const std::string total = "/" + std::to_string(size);

        auto whole = server_.Send("GET", kRepo + name);
        EXPECT_EQ(whole.status, 200) << size;
        EXPECT_EQ(whole.body, content) << size;
        EXPECT_EQ(whole.header("Content-Length"), std::to_string(size)) << size;
        EXPECT_EQ(whole.header("Content-Type"), "text/html; charset=utf-8") << size;

        auto head = server_.Send("HEAD", kRepo + name);
        EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8") << size;
        EXPECT_EQ(head.header("Content-Length"), std::to_string(size)) << size;
        EXPECT_EQ(head.body, "") << size;

        // Both ends are inclusive, so this is 299 - 100 + 1 = 200 bytes. In the smallest file, of
        // 300 bytes, it runs up to the very last byte.
        auto range = server_.Send("GET", kRepo + name, {{"Range", "bytes=100-299"}});
        EXPECT_EQ(range.status, 206) << size;
        EXPECT_EQ(range.body, content.substr(100, 200)) << size;
        EXPECT_EQ(range.header("Content-Range"), "bytes 100-299" + total) << size;

        auto parts = server_.Send("GET", kRepo + name, {{"Range", "bytes=0-5,-3"}});
        std::string boundary =
            parts.header("Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
        // The first part is the 6 bytes of "<html>". For 300 bytes the second is 297-299, and it
        // carries the type of the whole file although its own bytes hold no tag.
        EXPECT_EQ(parts.body, "--" + boundary + "\r\nContent-Range: bytes 0-5" + total +
                                  "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html>\r\n--" + boundary +
                                  "\r\nContent-Range: bytes " + std::to_string(size - 3) + "-" +
                                  std::to_string(size - 1) + total +
                                  "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + content.substr(size - 3) +
                                  "\r\n--" + boundary + "--\r\n")
            << size;
        EXPECT_EQ(parts.header("Content-Length"), std::to_string(parts.body.size())) << size;
    }
}

TEST_F(FileServingTest, ListingBytesEscapeNamesAndLinks) {
    const std::string dir = base_ + "/listed";
    std::filesystem::create_directories(dir + "/a dir");
    WriteFile(dir + "/b.jar", "b");
    WriteFile(dir + "/c:d.pom", "c");
    WriteFile(dir + "/x&y<z>'\".xml", "x");
    WriteFile(dir + "/q?#.txt", "q");
    // Has to come after the files are made, because adding an entry changes the directory's own
    // modification time.
    SetModified(dir, kModified);

    auto response = server_.Send("GET", kRepo + "/listed/");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.header("Last-Modified"), kAtModified);
    // Entries are sorted by name and directories end in a slash. The link and the visible text are
    // escaped differently: "<" is %3C in the link and &lt; in the text. A name with a colon gets
    // "./" in front, or a browser would read "c:" as a URL scheme.
    EXPECT_EQ(response.body,
              "<!doctype html>\n"
              "<meta name=\"viewport\" content=\"width=device-width\">\n"
              "<pre>\n"
              "<a href=\"a%20dir/\">a dir/</a>\n"
              "<a href=\"b.jar\">b.jar</a>\n"
              "<a href=\"./c:d.pom\">c:d.pom</a>\n"
              "<a href=\"q%3F%23.txt\">q?#.txt</a>\n"
              "<a href=\"x&y%3Cz%3E%27%22.xml\">x&amp;y&lt;z&gt;&#39;&#34;.xml</a>\n"
              "</pre>\n");

    // A listing honours the directory's date too, but its 304 carries no Last-Modified, unlike the
    // 304 for a file.
    response = server_.Send("GET", kRepo + "/listed/", {{"If-Modified-Since", kAtModified}});
    EXPECT_EQ(response.status, 304);
    EXPECT_FALSE(response.hasHeader("Last-Modified"));
}

TEST_F(FileServingTest, DirectoriesRedirectAndServeTheirIndex) {
    // The target is relative to the parent, so "sub/" replaces the last path segment, and the
    // query is kept.
    auto response = server_.Send("GET", kRepo + "/sub?q=1");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), "sub/?q=1");
    EXPECT_EQ(response.body, "");

    // No index.html exists yet, so the redirect depends on the name alone. The file is written
    // only afterwards, to be served under the directory's own path.
    response = server_.Send("GET", kRepo + "/sub/index.html");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), "./");

    WriteFile(base_ + "/sub/index.html", "<p>index</p>");
    response = server_.Send("GET", kRepo + "/sub/");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "<p>index</p>");
    EXPECT_EQ(response.header("Content-Type"), platform::http::TypeByExtension(".html"));

    std::filesystem::create_directories(base_ + "/odd name:x");
    // The space is escaped again in Location, and "./" keeps the colon from being taken for the
    // end of a scheme.
    EXPECT_EQ(server_.Send("GET", kRepo + "/odd%20name:x").header("Location"), "./odd%20name:x/");
}

TEST_F(FileServingTest, OpenFailuresMapToStatuses) {
    // Using a file as a directory counts as missing. A null byte in the name gives 500, and a ".."
    // next to an encoded backslash is refused with 400.
    const std::pair<std::string, std::pair<int, std::string>> cases[] = {
        {"/missing.jar", {404, "404 page not found\n"}},
        {"/ten.bin/x", {404, "404 page not found\n"}},
        {"/a%00b", {500, "500 Internal Server Error\n"}},
        {"/x/..%5Cten.bin", {400, "invalid URL path\n"}},
    };
    for (const auto& [path, expected] : cases) {
        auto response = server_.Send("GET", kRepo + path);
        EXPECT_EQ(response.status, expected.first) << path;
        EXPECT_EQ(response.body, expected.second) << path;
    }
}

TEST_F(FileServingTest, TypesComeFromTheTableTheHostDatabasesOrSniffing) {
    WriteFile(base_ + "/maven-metadata.xml", "<metadata/>");
    // These four bytes are the signature of a ZIP archive, which is what sniffing has to go by
    // when the host's table does not know .jar.
    WriteFile(base_ + "/a.jar", std::string("PK\x03\x04", 4) + std::string(30, '\0'));
    WriteFile(base_ + "/a.jar.sha1", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    EXPECT_EQ(server_.Send("GET", kRepo + "/maven-metadata.xml").header("Content-Type"),
              TypeOr(".xml", "text/xml; charset=utf-8"));
    EXPECT_EQ(server_.Send("GET", kRepo + "/a.jar").header("Content-Type"), TypeOr(".jar", "application/zip"));
    EXPECT_EQ(server_.Send("GET", kRepo + "/a.jar.sha1").header("Content-Type"),
              TypeOr(".sha1", "text/plain; charset=utf-8"));
}

TEST_F(FileServingTest, ClientLeavingMidDownloadEndsOnlyThatCopy) {
    // 8 << 20 is 8388608 bytes, so that the server still has data to send when the client closes
    // after one read.
    const std::string big(8 << 20, 'x');
    WriteFile(base_ + "/big.bin", big);
    {
        kzr::test::RawConnection connection(server_.Port());
        ASSERT_TRUE(connection.Send(RequestText("GET", kRepo + "/big.bin")));
        EXPECT_FALSE(connection.ReadSome().empty());
    }
    // The same file must then arrive complete, and the broken-off download must not be logged as
    // an error.
    auto response = server_.Send("GET", kRepo + "/big.bin");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), big.size());
    EXPECT_EQ(server_.Log().find("[ERROR]"), std::string::npos) << server_.Log();
}

TEST(FileServingEscapeTest, PathsNeverLeaveTheRoot) {
    kzr::test::ScopedTempDir dir;
    // The secret lies beside the root and not in it, so a single step upwards would reach it.
    std::filesystem::create_directories(dir.File("root/a"));
    WriteFile(dir.File("secret.txt"), "TOPSECRET");
    JarvaultServer server({"-regex", ".*"}, dir.File("root"));
    // The spellings mix plain and encoded dots, slashes and backslashes, doubled slashes and a
    // null byte. Those starting at /a need two steps up, one to the root and one beyond it.
    const std::string targets[] = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/..%2fsecret.txt",
        "/a/..%2f..%2fsecret.txt",
        "/a/%2e%2e/%2e%2e/secret.txt",
        "//../secret.txt",
        "/.%2e/secret.txt",
        "/a/..\\..\\secret.txt",
        "/a/..%5c..%5csecret.txt",
        "/..%5csecret.txt",
        "/a//..//..//secret.txt",
        "/a/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/..%00/../secret.txt",
    };
    for (const std::string& target : targets) {
        for (const std::string method : {"GET", "HEAD", "PUT", "DELETE"}) {
            auto response = server.Send(method, target, {}, method == "PUT" ? "overwritten" : "");
            // The raw response is searched, headers included, so the content would be noticed
            // wherever it turned up.
            EXPECT_EQ(response.raw.find("TOPSECRET"), std::string::npos) << method << " " << target;
            std::string location = response.header("Location");
            // A redirect to an absolute path is followed one step, since the cleaned path could
            // lead somewhere that the first request did not.
            if (method == "GET" && !location.empty() && location[0] == '/') {
                auto followed = server.Send("GET", location);
                EXPECT_EQ(followed.raw.find("TOPSECRET"), std::string::npos) << target << " -> " << location;
            }
        }
    }
    // Checked once all methods have run: no PUT may have overwritten the file and no DELETE
    // removed it. The directory must also hold no new name next to the root.
    EXPECT_EQ(kzr::test::ReadFile(dir.File("secret.txt")), "TOPSECRET");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"root", "secret.txt"}));
}

}  // namespace
}  // namespace jarvault::test
