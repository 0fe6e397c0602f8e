// Byte ranges end to end: the status, the range headers and the window that
// the command is asked for, for a few rows of the parser's table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::RawResponse;

// The text the window script draws its output from.
std::string window(int64_t offset, int64_t size) {
    // The letter depends on the absolute position, so window(10, 3) is "klm" and position 26 is
    // "a" again. A body taken from a wrong offset therefore differs, unless it is off by a
    // multiple of 26. A size of 0 gives an empty string.
    std::string text;
    for (int64_t p = offset; p < offset + size; ++p) text += static_cast<char>('a' + p % 26);
    return text;
}

struct RangeCase {
    std::string name;
    std::string size;
    std::string range;
    std::vector<std::string> command;  // the window script when empty
    int status;
    std::string contentRange;  // "" when none is expected
    std::string body;
    // An entry that starts with "ERROR" is a whole log line; any other gets the prefix with the
    // request's URI, which is not known until runCases builds it.
    std::vector<std::string> errors;
};

// All cases go to one running service, so its log grows from case to case and each case compares
// only what it added.
void runCases(DodozadiService& service, const std::vector<RangeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields;
        for (const auto& value : c.command) fields.emplace_back("command[]", value);
        if (c.command.empty()) fields.emplace_back("command[]", CommandScript("window"));
        fields.emplace_back("file_streaming", "true");
        fields.emplace_back("size", c.size);
        std::string uri = "/stream?" + EncodeQuery(fields);
        // Remembers how many errors earlier cases left, so that they can be cut off below.
        size_t before = service.Errors().size();

        RawResponse response = service.Get(uri, "Range: " + c.range + "\r\n");

        EXPECT_EQ(response.error, "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.header("Content-Range"), c.contentRange);
        // A 416 is left out because its body is the command's full output, not a window with a
        // length known beforehand.
        if (c.status == 206) {
            EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
            // The expected body is the window itself, so its size is the length that must be
            // announced.
            EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
        }
        EXPECT_EQ(response.body, c.body);
        std::vector<std::string> errors = service.Errors();
        errors.erase(errors.begin(), errors.begin() + static_cast<long>(before));
        std::vector<std::string> expected;
        for (const auto& e : c.errors) expected.push_back(e.starts_with("ERROR") ? e : "ERROR (" + uri + "): " + e);
        EXPECT_EQ(errors, expected);
    }
}

// The window reaches the command as options after its own arguments, and the command is what picks
// the bytes. A suffix of 100 in 1000 bytes starts at 900; a suffix of 0 is accepted as an empty
// window at 1000, described as 1000-999.
TEST(RangeTest, AsksTheCommandForTheWindowAndDescribesIt) {
    DodozadiService service;
    runCases(
        service,
        {
            {"first bytes", "1000", "bytes=0-99", {}, 206, "bytes 0-99/1000", window(0, 100), {}},
            {"options after the second value",
             "1000",
             "bytes=900-5000",
             {CommandScript("window"), "extra"},
             206,
             "bytes 900-999/1000",
             window(900, 100),
             {}},
            {"suffix", "1000", "bytes=-100", {}, 206, "bytes 900-999/1000", window(900, 100), {}},
            {"empty suffix", "1000", "bytes=-0", {}, 206, "bytes 1000-999/1000", "", {}},
            {"size kept as written", "0100", "bytes=0-9", {}, 206, "bytes 0-9/0100", window(0, 10), {}},
            {"only the first window", "1000", "bytes= 10 - 19 ,0-9", {}, 206, "bytes 10-19/1000", window(10, 10), {}},
        });
    // The window script reports its arguments on standard error.
    EXPECT_TRUE(service.WaitForLog("window extra --offset 900 --size 100"));
}

// A refused range does not end the request. Since echo prints whatever arguments it gets, a body
// of just "whole" proves that no --offset or --size was added.
TEST(RangeTest, RefusedHeadersAnswer416AndStreamWithoutAWindow) {
    DodozadiService service;
    // The command runs without the window options and its output is the
    // body of the 416.
    const std::vector<std::string> echo = {"echo", "whole"};
    runCases(
        service,
        {
            {"malformed", "1000", "bytes=5-2", echo, 416, "", "whole\n", {"ERROR: invalid range", "invalid range"}},
            {"past the end",
             "1000",
             "bytes=1000-",
             echo,
             416,
             "",
             "whole\n",
             {"ERROR: invalid range: failed to overlap", "invalid range: failed to overlap"}},
        });
}

// The limit comes from the service's environment, so each value needs its own service. "bytes=10-"
// of 50000000 bytes would be 49999990 long; capped to 1000 it ends at 10 + 1000 - 1 = 1009.
TEST(RangeTest, ChunkLimitCapsTheWindowAndANegativeLimitIsRefused) {
    DodozadiService capped({"KZR_DODOZADI_MAX_CHUNK_SIZE=1000"});
    runCases(capped, {{"capped", "50000000", "bytes=10-", {}, 206, "bytes 10-1009/50000000", window(10, 1000), {}}});

    // A limit of -1 does not mean unlimited: it makes the window's length negative, which is
    // refused like a malformed header.
    DodozadiService negative({"KZR_DODOZADI_MAX_CHUNK_SIZE=-1"});
    runCases(negative, {{"negative limit",
                         "1000",
                         "bytes=0-99",
                         {"echo", "whole"},
                         416,
                         "",
                         "whole\n",
                         {"ERROR: invalid range", "invalid range"}}});
}

// No command is there to apply the window, so the headers promise bytes 100-199 while the file is
// read from its start.
TEST(RangeTest, ARangedFileGetsTheHeadersButNotTheWindow) {
    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("data"), window(0, 1000));
    DodozadiService service;
    std::string uri =
        "/stream?" + EncodeQuery({{"file", dir.File("data")}, {"file_streaming", "true"}, {"size", "1000"}});

    // A raw connection is used so that the test can look at it after the answer and see that the
    // service closed it.
    kzr::test::RawConnection connection(service.Port());
    ASSERT_TRUE(connection.Send(RawRequest("GET", uri, "Range: bytes=100-199\r\n")));
    RawResponse response = connection.ReadResponse();

    // The file's first chunk (all 1000 bytes) passes the declared length, so
    // it is refused whole and the short answer closes the connection.
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.header("Content-Range"), "bytes 100-199/1000");
    EXPECT_EQ(response.header("Content-Length"), "100");
    EXPECT_EQ(response.body, "");
    // The reader was promised 100 bytes and got none, so it must report an incomplete answer.
    EXPECT_NE(response.error, "");
    EXPECT_TRUE(connection.PeerClosed());
    EXPECT_EQ(service.Errors(),
              std::vector<std::string>{"ERROR (" + uri + "): http: wrote more than the declared Content-Length"});
}

}  // namespace
}  // namespace dodozadi::streaming::testing
