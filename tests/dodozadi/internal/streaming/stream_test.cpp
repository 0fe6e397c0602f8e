// /stream against the real service: dispatch on the form fields, the common
// headers, file streaming and its error answers.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::RawResponse;
using kzr::test::ScopedTempDir;

// Sends real HTTP requests to a service process and compares the answers and the log with files
// whose content is known, most of it made by letters. The form fields choose what is streamed:
// command[] goes before file, and an empty file name passes on to asset_bundle. The common headers
// are set for streams and error answers alike. StreamTest gives each test its own directory and
// service, so a check that no errors were logged covers that test alone.
std::string letters(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// Members are destroyed in reverse order, so the service is gone before the directory with its
// files is removed.
class StreamTest : public ::testing::Test {
protected:
    StreamTest() {
        kzr::test::WriteFile(dir.File("data"), letters(10000));
        kzr::test::WriteFile(dir.File("empty"), "");
    }
    ScopedTempDir dir;
    DodozadiService service;
};

// A missing file fails to open and is a 404, while a directory opens but fails on the first read
// and is a 500. An empty file is also a 404, but logs no error. The asset bundle and file review
// rows keep status 200 with an empty body, so their failure shows only in the log.
TEST_F(StreamTest, DispatchesOnTheFormFieldsAndAnswersEachFailure) {
    struct Case {
        std::string name;
        Fields fields;
        int status;
        std::string body;
        std::vector<std::string> errors;  // after "ERROR (<uri>): ", compared up to their length
    };
    const std::string data = dir.File("data");
    const std::vector<Case> cases = {
        {"a file", {{"file", data}}, 200, letters(10000), {}},
        {"a file with its size", {{"file", data}, {"size", "10000"}}, 200, letters(10000), {}},
        {"a missing file",
         {{"file", dir.File("missing")}},
         404,
         "404 page not found\n",
         {"open " + dir.File("missing") + ": no such file or directory"}},
        {"an empty file", {{"file", dir.File("empty")}}, 404, "404 page not found\n", {}},
        {"a directory",
         {{"file", dir.Path()}},
         500,
         "500 internal server error\n",
         {"read " + dir.Path() + ": is a directory"}},
        {"no fields", {}, 400, "Bad request\n", {"no command[], file, asset_bundle or file_review parameter found"}},
        {"only empty fields",
         {{"file", ""}, {"asset_bundle", ""}, {"file_review", ""}},
         400,
         "Bad request\n",
         {"no command[], file, asset_bundle or file_review parameter found"}},
        {"a command wins over a file",
         {{"command[]", "echo"}, {"command[]", "from echo"}, {"file", data}},
         200,
         "from echo\n",
         {}},
        {"an empty file name leads on to the asset bundle",
         {{"file", ""}, {"asset_bundle", "b-1"}},
         200,
         "",
         {"internal server error - "}},
        {"a file review", {{"file_review", "r-1"}}, 200, "", {"internal server error - "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string uri = "/stream?" + EncodeQuery(c.fields);
        // Without fields the bare path is used rather than "/stream?", and the log must repeat it
        // in that form.
        if (c.fields.empty()) uri = "/stream";
        size_t before = service.Entries().size();

        RawResponse response = service.Get(uri);

        EXPECT_EQ(response.error, "");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        std::vector<std::string> entries = service.Entries();
        // Guards the index on the next line: at least one new entry has to exist.
        ASSERT_GT(entries.size(), before);
        // The request is logged with its full query before anything it does can log an error.
        EXPECT_EQ(entries[before], "Serving " + uri);
        std::vector<std::string> errors;
        for (size_t i = before; i < entries.size(); ++i) {
            if (entries[i].starts_with("ERROR")) errors.push_back(entries[i]);
        }
        ASSERT_EQ(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
        for (size_t i = 0; i < errors.size(); ++i) {
            std::string expected = "ERROR (" + uri + "): " + c.errors[i];
            // Only the start is compared, so that a row such as "internal server error - " can
            // leave open what follows.
            EXPECT_EQ(errors[i].substr(0, expected.size()), expected);
        }
    }
}

TEST_F(StreamTest, SetsTheCommonHeadersOnStreamsAndOnErrorAnswers) {
    RawResponse file = service.Get("/stream?" + EncodeQuery({{"file", dir.File("data")},
                                                             {"type", "application/octet-stream"},
                                                             {"disposition", "attachment"},
                                                             {"filename", "da\"ta.bin"},
                                                             {"size", "10000"}}));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"da\\\"ta.bin\"");
    EXPECT_EQ(file.header("Content-Length"), "10000");
    // Accept-Ranges goes with a window, and a size without file_streaming does not make one.
    EXPECT_FALSE(file.hasHeader("Accept-Ranges"));
    // The service runs on the real clock, so only the zone at the end of the date can be checked.
    EXPECT_TRUE(file.header("Last-Modified").ends_with(" GMT")) << file.header("Last-Modified");

    // Without "type" the header is sent empty, so nothing guesses a type.
    RawResponse untyped = service.Get("/stream?" + EncodeQuery({{"file", dir.File("data")}}));
    EXPECT_TRUE(untyped.hasHeader("Content-Type"));
    EXPECT_EQ(untyped.header("Content-Type"), "");
    EXPECT_EQ(untyped.header("Content-Disposition"), "; filename=\"\"");

    struct ErrorCase {
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<ErrorCase> errors = {
        {"/stream", 400, "Bad request\n"},
        {"/stream?" + EncodeQuery({{"file", dir.File("missing")}, {"size", "5"}}), 404, "404 page not found\n"},
    };
    for (const auto& [target, status, body] : errors) {
        SCOPED_TRACE(target);
        RawResponse error = service.Get(target);
        EXPECT_EQ(error.status, status);
        EXPECT_EQ(error.body, body);
        // The error answer replaces the content type and adds nosniff, while Content-Disposition
        // and Last-Modified stay from the common headers.
        EXPECT_EQ(error.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(error.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(error.header("Content-Disposition"), "; filename=\"\"");
        EXPECT_TRUE(error.hasHeader("Last-Modified"));
        // The missing file was asked for with size=5. Had that length survived, the 19-byte body
        // "404 page not found\n" would be cut to "404 p".
        EXPECT_NE(error.header("Content-Length"), "5");
    }
}

// The size is copied into Content-Length as text, so "ten" gets as far as the header set and is
// dropped only when the response is sent. The file then streams without an announced length.
TEST_F(StreamTest, InvalidSizeIsDroppedAndTheFileStillStreams) {
    RawResponse response = service.Get("/stream?" + EncodeQuery({{"file", dir.File("data")}, {"size", "ten"}}));
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.hasHeader("Content-Length"));
    EXPECT_EQ(response.body, letters(10000));
    // Waits for the text, because the process's output may arrive later than the response.
    EXPECT_TRUE(service.Process().WaitForOutput("Content-Length"));
}

TEST_F(StreamTest, HeadRunsTheStreamButSendsNoBody) {
    std::string uri = "/stream?" + EncodeQuery({{"file", dir.File("data")}});
    // The flag tells the reader that no body follows, whatever the headers say.
    RawResponse response = service.Send(RawRequest("HEAD", uri), /*head=*/true);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    // Leaving out the body must not be logged as a failed write.
    EXPECT_EQ(service.Errors(), std::vector<std::string>{});
}

// The first command[] value is the program and the rest are its arguments. With the query's values
// first, "from-query" would be run instead of the script.
TEST_F(StreamTest, BodyValuesComeBeforeQueryValuesAndAnyMethodIsServed) {
    std::string body = EncodeQuery({{"command[]", CommandScript("invocation")}, {"command[]", "from-body"}});
    RawResponse response = service.Send(RawRequest("POST", "/stream?" + EncodeQuery({{"command[]", "from-query"}}),
                                                   "Content-Type: application/x-www-form-urlencoded\r\n", body));
    EXPECT_EQ(response.status, 200);
    // "env " right after the two arguments shows that the script got no others.
    EXPECT_TRUE(response.body.starts_with("arg from-body\narg from-query\nenv ")) << response.body;

    RawResponse deleted = service.Send(RawRequest("DELETE", "/stream?" + EncodeQuery({{"file", dir.File("data")}})));
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, letters(10000));
}

// The file field comes first and is well formed, yet the answer is 400: too many separators void
// the whole query, not just its tail.
TEST_F(StreamTest, AQueryWithTenThousandAmpersandsHasNoFields) {
    std::string query = EncodeQuery({{"file", dir.File("data")}}) + std::string(10000, '&');
    RawResponse response = service.Get("/stream?" + query);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "Bad request\n");
}

TEST_F(StreamTest, AClientThatStopsReadingGetsEveryByteOnceItReadsAgain) {
    // Far more than the sockets hold: the stream waits for its client, holding
    // no buffer, and must go on when the client reads again.
    const std::string big = kzr::test::RandomBytes(16 << 20, 5);
    kzr::test::WriteFile(dir.File("big"), big);
    for (const Fields& fields :
         {Fields{{"file", dir.File("big")}}, Fields{{"command[]", "cat"}, {"command[]", dir.File("big")}}}) {
        // The raw connection reads nothing until ReadResponse is called, which makes this the
        // client that stops reading.
        kzr::test::RawConnection client(service.Port());
        client.Send(RawRequest("GET", "/stream?" + EncodeQuery(fields)));
        // Gives the service time to fill the socket buffers and block. Without the pause the
        // client might keep up and the wait would not be tested.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawResponse response = client.ReadResponse();
        EXPECT_EQ(response.error, "") << fields[0].second;
        EXPECT_EQ(response.status, 200) << fields[0].second;
        // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 16 MiB of
        // random bytes.
        EXPECT_TRUE(response.body == big) << fields[0].second << ": " << response.body.size() << " bytes";
    }
    EXPECT_EQ(service.Errors(), std::vector<std::string>{});
}

// Streams of one file share a kept descriptor where the file system shows
// every change in the file's status (tmpfs here); each stream still gets the
// file as the path names it then.
TEST_F(StreamTest, AFileChangedReplacedOrDeletedBetweenStreamsIsStreamedAsItIsNow) {
    // Elsewhere the descriptor may not be shared, and the steps below would not test what they are
    // meant to.
    if (!kzr::test::OnTmpfs("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    ScopedTempDir shm("/dev/shm");
    const std::string path = shm.File("f");
    auto stream = [&] { return service.Get("/stream?" + EncodeQuery({{"file", path}})); };
    kzr::test::WriteFile(path, "first");
    EXPECT_EQ(stream().body, "first");
    EXPECT_EQ(stream().body, "first");  // through the descriptor the first stream opened
    kzr::test::WriteFile(shm.File("new"), "second, longer");
    // The rename puts another file under the same path, while a descriptor opened earlier would go
    // on reading "first".
    ASSERT_EQ(::rename(shm.File("new").c_str(), path.c_str()), 0);
    EXPECT_EQ(stream().body, "second, longer");
    // The new text is shorter than the last one, 5 bytes against 14, so a remembered length would
    // show as well.
    kzr::test::WriteFile(path, "third");
    EXPECT_EQ(stream().body, "third");
    // An open descriptor can still read an unlinked file, so the 404 shows that the path is looked
    // up again for this stream.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    RawResponse gone = stream();
    EXPECT_EQ(gone.status, 404);
    // The list holds this one error, so none of the earlier streams logged any.
    EXPECT_EQ(service.Errors(), std::vector<std::string>{"ERROR (/stream?" + EncodeQuery({{"file", path}}) +
                                                         "): open " + path + ": no such file or directory"});
}

}  // namespace
}  // namespace dodozadi::streaming::testing
