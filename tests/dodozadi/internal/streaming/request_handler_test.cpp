// Deciding a request's byte range and writing the common and range headers,
// against a recording response and a fixed clock.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/request_handler.h"
#include "tests/dodozadi/internal/streaming/recording_response_writer.h"
#include "tests/support/dodozadi/log_capture.h"
#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming {
namespace {

// Runs RequestHandler in process, without a server. Each table row builds a request with
// makeRequest, calls one method on a fresh Handler, and compares the result with what the
// recording response and the captured log hold. getRangeHeaders is checked for the window it
// decides and the status it writes on refusal, writeHeaders for the header set that follows from
// the query and that window. The clock stands still so that Last-Modified can be compared as text.
// The chunk limit variable and TZ belong to the whole process, so a test that sets one must unset
// it before it ends.
class FixedClock : public clock {
public:
    platform::http::SystemTime Now() const override {
        // 2024-03-05 14:07:09 UTC.
        return platform::http::SystemTime(std::chrono::seconds(1709647629));
    }
};

// The query goes in raw, so callers pass it already percent-encoded. An empty range leaves the
// Range header out altogether, so a row cannot express a header that is present but empty.
platform::http::Request makeRequest(const std::string& query, const std::string& range) {
    platform::http::Request request;
    request.Method = "GET";
    request.RawPath = "/stream";
    request.Path = "/stream";
    request.RawQuery = query;
    request.HasQuery = true;
    if (!range.empty()) request.Headers.Set("Range", range);
    return request;
}

// C++ initializes members in declaration order and handler is built from the three above it, so it
// must stay last.
struct Handler {
    FixedClock timer;
    SyncWaitGroup conns;
    testing::LogCapture log;
    RequestHandler handler{timer, conns, log.CapturingLogger()};
};

// A refusal shows in three places at once: no window is returned, 416 is the recorded status, and
// the log holds the reason.
TEST(GetRangeHeadersTest, DecidesTheWindowAndRefusesBadHeadersWith416) {
    struct Case {
        std::string query;
        std::string range;
        // Without a value the variable is unset and the default cap applies, 20000000 in the row
        // with size 50000000. "0" is a real limit that gives an empty window.
        std::optional<std::string> chunkLimit;
        // Range holds a start and a length, not a start and an end: bytes=0-99 is {0, 100}, and
        // bytes=900-5000 of 1000 bytes is cut to {900, 100}.
        std::optional<Range> window;
        int status;  // 0: none written
        std::vector<std::string> log;
    };
    // A row counts as ranged only with file_streaming spelled exactly "true" and a size that
    // parses as a number.
    const std::string sized = "file_streaming=true&size=1000";
    // One refusal makes two log entries, the bare text first and then the same text with the
    // request's URI. The whole list is compared, so the order counts.
    auto refused = [](const std::string& uri, const std::string& text) {
        return std::vector<std::string>{"ERROR: " + text, "ERROR (" + uri + "): " + text};
    };
    // The first range that overlaps the content wins: with size 1000, "bytes=1000-,0-9" skips its
    // first range, which starts at the end, and gives {0, 10}. The overlap error is for headers
    // where no range fits.
    const std::vector<Case> cases = {
        {sized, "bytes=0-99", {}, Range{0, 100}, 0, {}},
        {sized, "bytes=900-5000", {}, Range{900, 100}, 0, {}},
        {sized, "bytes=0-9,5-15", {}, Range{0, 10}, 0, {}},
        {sized, "bytes=1000-,0-9", {}, Range{0, 10}, 0, {}},
        // Not a ranged request: the header is not looked at.
        {"size=1000", "bytes=0-99", {}, std::nullopt, 0, {}},
        {"file_streaming=True&size=1000", "bytes=0-99", {}, std::nullopt, 0, {}},
        {"file_streaming=1&size=1000", "garbage", {}, std::nullopt, 0, {}},
        {sized, "", {}, std::nullopt, 0, {}},
        {"file_streaming=true", "bytes=0-99", {}, std::nullopt, 0, {}},
        {"file_streaming=true&size=", "bytes=0-99", {}, std::nullopt, 0, {}},
        {"file_streaming=true&size=lots",
         "bytes=0-99",
         {},
         std::nullopt,
         0,
         {"ERROR (/stream?file_streaming=true&size=lots): parsing \"lots\": invalid syntax"}},
        {sized, "bytes=5-2", {}, std::nullopt, 416, refused("/stream?" + sized, "invalid range")},
        {sized, "Bytes=0-99", {}, std::nullopt, 416, refused("/stream?" + sized, "invalid range")},
        {sized, "bytes=", {}, std::nullopt, 416, refused("/stream?" + sized, "invalid range")},
        {sized, "bytes=, ,", {}, std::nullopt, 416, refused("/stream?" + sized, "invalid range")},
        {sized, "bytes=1000-", {}, std::nullopt, 416, refused("/stream?" + sized, "invalid range: failed to overlap")},
        {"file_streaming=true&size=0",
         "bytes=0-",
         {},
         std::nullopt,
         416,
         refused("/stream?file_streaming=true&size=0", "invalid range: failed to overlap")},
        // The chunk limit caps the window; its start stays.
        {"file_streaming=true&size=50000000", "bytes=0-", {}, Range{0, 20000000}, 0, {}},
        {"file_streaming=true&size=50000000", "bytes=10-", "1000", Range{10, 1000}, 0, {}},
        {sized, "bytes=0-99", "0", Range{0, 0}, 0, {}},
        {sized, "bytes=0-99", "word", Range{0, 100}, 0, {"ERROR: parsing \"word\": invalid syntax"}},
        // A negative window is refused like a malformed header.
        {sized, "bytes=0-99", "-1", std::nullopt, 416, refused("/stream?" + sized, "invalid range")},
        {"file_streaming=true&size=-10",
         "bytes=-5",
         {},
         std::nullopt,
         416,
         refused("/stream?file_streaming=true&size=-10", "invalid range")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " | " + c.range + " | " + c.chunkLimit.value_or("<unset>"));
        // Every row sets or clears the variable, since a value left by the row before would change
        // this row's cap.
        if (c.chunkLimit) {
            ::setenv(kMaxChunkSizeVariable, c.chunkLimit->c_str(), 1);
        } else {
            ::unsetenv(kMaxChunkSizeVariable);
        }
        Handler h;
        testing::RecordingResponseWriter w;
        auto request = makeRequest(c.query, c.range);

        EXPECT_EQ(h.handler.getRangeHeaders(w, request), c.window);
        EXPECT_EQ(w.Status(), c.status);
        // Even a 416 writes only the status here, which leaves the body to whatever is streamed
        // afterwards.
        EXPECT_EQ(w.body, "");
        EXPECT_EQ(h.log.Entries(), c.log);
    }
    ::unsetenv(kMaxChunkSizeVariable);
}

// A window adds Accept-Ranges and Content-Range and writes 206; without one no status is written.
// The last byte in Content-Range is start + length - 1, so {0, 10} prints 0-9 and the empty {1000,
// 0} prints 1000-999. The size text is copied as given: "0100" is the Content-Length without a
// window and the total in Content-Range with one.
TEST(WriteHeadersTest, SetsTheCommonHeadersAndTheRangeHeaders) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string query;
        std::optional<Range> range;
        Headers headers;
        int status;
    };
    // The fixed clock's time as an HTTP date. In the Tokyo zone set below, local time would read
    // 23:07:09, so a conversion to local time would fail the comparison.
    const std::string lastModified = "Tue, 05 Mar 2024 14:07:09 GMT";
    const std::vector<Case> cases = {
        {"",
         {},
         {{"Content-Disposition", "; filename=\"\""}, {"Content-Type", ""}, {"Last-Modified", lastModified}},
         0},
        {"type=application/zip&disposition=attachment&filename=a%22b.zip&size=0100",
         {},
         {{"Content-Disposition", "attachment; filename=\"a\\\"b.zip\""},
          {"Content-Length", "0100"},
          {"Content-Type", "application/zip"},
          {"Last-Modified", lastModified}},
         0},
        {"size=not-a-number",
         {},
         {{"Content-Disposition", "; filename=\"\""},
          {"Content-Length", "not-a-number"},
          {"Content-Type", ""},
          {"Last-Modified", lastModified}},
         0},
        {"size=0100&type=text/plain",
         Range{0, 10},
         {{"Accept-Ranges", "bytes"},
          {"Content-Disposition", "; filename=\"\""},
          {"Content-Length", "10"},
          {"Content-Range", "bytes 0-9/0100"},
          {"Content-Type", "text/plain"},
          {"Last-Modified", lastModified}},
         206},
        {"size=1000",
         Range{1000, 0},
         {{"Accept-Ranges", "bytes"},
          {"Content-Disposition", "; filename=\"\""},
          {"Content-Length", "0"},
          {"Content-Range", "bytes 1000-999/1000"},
          {"Content-Type", ""},
          {"Last-Modified", lastModified}},
         206},
    };
    // Last-Modified is UTC whatever the local zone.
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Handler h;
        testing::RecordingResponseWriter w;
        auto request = makeRequest(c.query, "");
        // The empty row stands for a request without a query, so the flag makeRequest sets is
        // taken back.
        if (c.query.empty()) request.HasQuery = false;

        h.handler.writeHeaders(w, request, c.range);

        // Comparing the full list catches an extra header as well as a missing one; the expected
        // lists are in name order to match Sorted().
        Headers headers;
        for (const auto& [name, value] : w.Header().Sorted()) headers.emplace_back(name, value);
        EXPECT_EQ(headers, c.headers);
        EXPECT_EQ(w.Status(), c.status);
    }
    ::unsetenv("TZ");
    ::tzset();
}

// A bare quote in the name would end the quoted string and turn the rest into further parameters,
// as the filename*= row would show.
TEST(WriteHeadersTest, FileNameStaysInsideItsQuotes) {
    // '"' and '\\' get a backslash; every other byte goes in as it came.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.zip", "plain.zip"}, {"a\"b.zip", "a\\\"b.zip"},
        {"a\\b.zip", "a\\\\b.zip"}, {"x.zip\"; filename*=UTF-8''evil.exe", "x.zip\\\"; filename*=UTF-8''evil.exe"},
        {"\\\"", "\\\\\\\""},       {"na\xc3\xafve; =,'.zip", "na\xc3\xafve; =,'.zip"},
    };
    for (const auto& [filename, quoted] : cases) {
        Handler h;
        testing::RecordingResponseWriter w;
        // The name is percent-encoded here, so the handler has to decode it before it escapes it
        // for the header.
        auto request = makeRequest(testing::EncodeQuery({{"disposition", "attachment"}, {"filename", filename}}), "");
        h.handler.writeHeaders(w, request, std::nullopt);
        EXPECT_EQ(w.Header().Get("Content-Disposition"), "attachment; filename=\"" + quoted + "\"") << filename;
    }
}

}  // namespace
}  // namespace dodozadi::streaming
