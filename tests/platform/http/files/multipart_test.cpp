/*
 * Checks the pieces of a multipart/byteranges body: the random boundary, the framing around each
 * part and the length computed in advance.
 */
#include "platform/http/files/detail/file_server_multipart.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(MultipartTest, BoundaryIsSixtyRandomHexDigits) {
    std::string boundary = RandomBoundary();
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two boundaries of 60 hex digits match by chance once in 16^60 calls.
    EXPECT_NE(boundary, RandomBoundary());
}

TEST(MultipartTest, FramingAndComputedLengthAgree) {
    MultipartByteRanges multipart("B", "text/plain", 10);
    std::vector<ByteRange> ranges = {{0, 1}, {9, 1}};
    // The flag marks the first part, which has no line break before its boundary; later parts
    // start with one to end the preceding data.
    std::string body = multipart.PartHeader(ranges[0], true) + "0" + multipart.PartHeader(ranges[1], false) + "9" +
                       multipart.Closing();
    EXPECT_EQ(body,
              "--B\r\nContent-Range: bytes 0-0/10\r\nContent-Type: text/plain\r\n\r\n0"
              "\r\n--B\r\nContent-Range: bytes 9-9/10\r\nContent-Type: text/plain\r\n\r\n9"
              "\r\n--B--\r\n");
    EXPECT_EQ(multipart.BodyLength(ranges), static_cast<int64_t>(body.size()));
    EXPECT_EQ(multipart.ContentType(), "multipart/byteranges; boundary=B");
}

}  // namespace
}  // namespace platform::http
