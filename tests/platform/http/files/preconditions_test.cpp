/*
 * Checks the two steps that decide how a conditional request for a file is answered: picking the
 * conditional headers out of a request, and weighing them against the file's modification time in
 * whole seconds. The first test hands ready-made ConditionalHeaders to EvaluatePreconditions and
 * compares both the outcome and the range that is left; the second builds a Header and looks at
 * what ConditionalHeadersOf takes from it. The dates lie on the file's second and one second to
 * either side, so the comparisons are tested right at their edge.
 */
#include "platform/http/files/detail/file_server_preconditions.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
constexpr int64_t kModified = 784111777;
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
// One second too early: as If-Unmodified-Since it fails the request, as If-Modified-Since it lets
// the file be sent.
constexpr const char* kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
// Second 0. Paired with a modified time of 0, it shows that zero is compared as a real date and
// not taken to mean that no time is known.
constexpr const char* kEpoch = "Thu, 01 Jan 1970 00:00:00 GMT";

struct PreconditionCase {
    const char* name;
    ConditionalHeaders headers;
    int64_t modified;
    PreconditionOutcome outcome;
    // What is left of the Range header once If-Range has been weighed; empty when none was sent or
    // when If-Range does not match, so that the whole file is sent.
    std::string_view range;
};

TEST(PreconditionsTest, FollowTheOrderOfRfc9110WithoutEntityTags) {
    using enum PreconditionOutcome;
    // With no entity tags to compare, a listed tag can't match: If-Match with a tag fails and
    // If-None-Match with a tag passes. If-None-Match still switches If-Modified-Since off, so
    // kAfter, which alone gives NotModified, gives Proceed beside it. A date that can't be parsed
    // drops its condition instead of failing the request.
    const PreconditionCase cases[] = {
        {"no conditions", {}, kModified, Proceed, ""},
        {"if-match star", {.ifMatch = "*"}, kModified, Proceed, ""},
        {"if-match star in a list", {.ifMatch = "\"a\", *"}, kModified, Proceed, ""},
        {"if-match any tag", {.ifMatch = "\"abc\""}, kModified, PreconditionFailed, ""},
        {"if-match weak tag", {.ifMatch = "W/\"abc\""}, kModified, PreconditionFailed, ""},
        {"if-match garbage", {.ifMatch = "abc"}, kModified, PreconditionFailed, ""},
        {"if-match hides if-unmodified-since", {.ifMatch = "*", .ifUnmodifiedSince = kBefore}, kModified, Proceed, ""},
        {"unmodified since before", {.ifUnmodifiedSince = kBefore}, kModified, PreconditionFailed, ""},
        {"unmodified since equal", {.ifUnmodifiedSince = kAtModified}, kModified, Proceed, ""},
        {"unmodified since bad date", {.ifUnmodifiedSince = "yesterday"}, kModified, Proceed, ""},
        {"unmodified since, file at the epoch", {.ifUnmodifiedSince = kEpoch}, 0, Proceed, ""},
        {"none-match star", {.ifNoneMatch = "*"}, kModified, NotModified, ""},
        {"none-match tag skips modified-since",
         {.ifNoneMatch = "\"x\"", .ifModifiedSince = kAfter},
         kModified,
         Proceed,
         ""},
        {"modified since equal", {.ifModifiedSince = kAtModified}, kModified, NotModified, ""},
        {"modified since after", {.ifModifiedSince = kAfter}, kModified, NotModified, ""},
        {"modified since before", {.ifModifiedSince = kBefore}, kModified, Proceed, ""},
        {"modified since rfc 850", {.ifModifiedSince = "Sunday, 06-Nov-94 08:49:37 GMT"}, kModified, NotModified, ""},
        {"modified since asctime", {.ifModifiedSince = "Sun Nov  6 08:49:37 1994"}, kModified, NotModified, ""},
        {"modified since bad date", {.ifModifiedSince = "soon"}, kModified, Proceed, ""},
        {"modified since, file at the epoch", {.ifModifiedSince = kEpoch}, 0, NotModified, ""},
        {"modified since the epoch", {.ifModifiedSince = kEpoch}, kModified, Proceed, ""},
        {"failed if-match wins over none-match",
         {.ifMatch = "\"a\"", .ifNoneMatch = "*"},
         kModified,
         PreconditionFailed,
         ""},
        {"range kept", {.range = "bytes=0-1"}, kModified, Proceed, "bytes=0-1"},
        {"if-range date equal", {.range = "bytes=0-1", .ifRange = kAtModified}, kModified, Proceed, "bytes=0-1"},
        {"if-range date differs", {.range = "bytes=0-1", .ifRange = kAfter}, kModified, Proceed, ""},
        {"if-range tag", {.range = "bytes=0-1", .ifRange = "\"x\""}, kModified, Proceed, ""},
        // The epoch is a date like any other here; only Last-Modified leaves it out.
        {"if-range epoch, file at the epoch", {.range = "bytes=0-1", .ifRange = kEpoch}, 0, Proceed, "bytes=0-1"},
        {"if-range other date, file at the epoch", {.range = "bytes=0-1", .ifRange = kAtModified}, 0, Proceed, ""},
    };
    for (const PreconditionCase& c : cases) {
        PreconditionResult result = EvaluatePreconditions(c.headers, c.modified);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.range, c.range) << c.name;
    }
}

TEST(PreconditionsTest, ConditionalHeadersAreTheFirstValuesWhateverTheKeyCase) {
    Header headers;
    headers.Add("Host", "example");
    headers.Add("if-none-match", "\"a\"");
    headers.Add("IF-MODIFIED-SINCE", kAtModified);
    headers.Add("Range", "");
    headers.Add("range", "bytes=0-1");
    headers.Add("If-None-Match", "\"b\"");
    headers.Add("If-Range", kBefore);
    // The keys above differ in case on purpose: "if-none-match" and "If-None-Match" are one header
    // with two values, of which the first, "a" in quotes, counts.
    ConditionalHeaders found = ConditionalHeadersOf(headers);
    // A header that was not sent reads as empty, just like the one sent with an empty value below.
    EXPECT_EQ(found.ifMatch, "");
    EXPECT_EQ(found.ifUnmodifiedSince, "");
    EXPECT_EQ(found.ifNoneMatch, "\"a\"");
    EXPECT_EQ(found.ifModifiedSince, kAtModified);
    EXPECT_EQ(found.range, "");  // the first value, though empty
    EXPECT_EQ(found.ifRange, kBefore);
}

}  // namespace
}  // namespace platform::http
