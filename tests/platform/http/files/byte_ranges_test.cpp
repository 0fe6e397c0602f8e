/*
 * Checks how a Range header and a file size turn into a verdict and a list of byte ranges. Tables
 * of headers go through ParseByteRanges, first for the syntax and then for the limit on pieces.
 * The last two tests take ready-made ranges and check their Content-Range text and their summed
 * length.
 */
#include "platform/http/files/detail/byte_ranges.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

struct RangeCase {
    std::string header;
    int64_t size;
    RangeVerdict verdict;
    // Each range is a start and a length, not a first and last byte: "bytes=2-" of 10 bytes is {2,
    // 8}.
    std::vector<ByteRange> ranges;
};

TEST(ByteRangesTest, ResolvesEachFormAgainstTheSize) {
    // A suffix counts from the end, so -3 of 10 starts at 7, and ends past the file are cut to it.
    // Pieces that miss the file are dropped while another fits; NoOverlap needs every piece to
    // miss. One malformed piece makes the whole header Invalid, even after a piece that merely
    // misses.
    const RangeCase cases[] = {
        {"", 10, RangeVerdict::Ranges, {}},
        {"bytes=0-0", 10, RangeVerdict::Ranges, {{0, 1}}},
        {"bytes=2-", 10, RangeVerdict::Ranges, {{2, 8}}},
        {"bytes=-3", 10, RangeVerdict::Ranges, {{7, 3}}},
        {"bytes=-30", 10, RangeVerdict::Ranges, {{0, 10}}},
        {"bytes=5-100", 10, RangeVerdict::Ranges, {{5, 5}}},
        {"bytes=0-0,-1", 10, RangeVerdict::Ranges, {{0, 1}, {9, 1}}},
        {"bytes= 1 - 2 ,\t, 4-4\r\n", 10, RangeVerdict::Ranges, {{1, 2}, {4, 1}}},
        {"bytes=20-,3-4", 10, RangeVerdict::Ranges, {{3, 2}}},
        {"bytes=20-", 10, RangeVerdict::NoOverlap, {}},
        {"bytes=10-10,30-", 10, RangeVerdict::NoOverlap, {}},
        {"bytes=-0", 10, RangeVerdict::NoOverlap, {}},
        {"bytes=-5", 0, RangeVerdict::NoOverlap, {}},
        {"bytes=0-", 0, RangeVerdict::NoOverlap, {}},
        {"bytes=,", 10, RangeVerdict::Ranges, {}},
        {"items=0-1", 10, RangeVerdict::Invalid, {}},
        {"Bytes=0-1", 10, RangeVerdict::Invalid, {}},
        {"bytes=5", 10, RangeVerdict::Invalid, {}},
        {"bytes=3-2", 10, RangeVerdict::Invalid, {}},
        {"bytes=-", 10, RangeVerdict::Invalid, {}},
        {"bytes=--1", 10, RangeVerdict::Invalid, {}},
        {"bytes=+1-2", 10, RangeVerdict::Invalid, {}},
        {"bytes=a-2", 10, RangeVerdict::Invalid, {}},
        {"bytes=1-b", 10, RangeVerdict::Invalid, {}},
        {"bytes=99999999999999999999-", 10, RangeVerdict::Invalid, {}},
        {"bytes=20-,x", 10, RangeVerdict::Invalid, {}},
    };
    for (const RangeCase& c : cases) {
        ParsedRanges parsed = ParseByteRanges(c.header, c.size);
        EXPECT_EQ(parsed.verdict, c.verdict) << c.header;
        EXPECT_EQ(parsed.ranges, c.ranges) << c.header;
    }
}

// pieces comma-separated copies of piece, with an empty element between
// each two, which is not a piece.
std::string Pieces(const std::string& piece, size_t pieces) {
    std::string header = "bytes=" + piece;
    // Starts at 1 because the header already holds the first piece, so a count of 0 would still
    // give one.
    for (size_t i = 1; i < pieces; ++i) header += ", ," + piece;
    return header;
}

TEST(ByteRangesTest, MoreThan256PiecesAreIgnoredWhateverTheyHold) {
    // One piece over the limit gives Ranges with an empty list, the same result as an empty
    // header, and hides pieces that would be NoOverlap or Invalid at the limit.
    const RangeCase cases[] = {
        {Pieces("0-0", kMaxRangePieces), 10, RangeVerdict::Ranges, std::vector<ByteRange>(kMaxRangePieces, {0, 1})},
        {Pieces("0-0", kMaxRangePieces + 1), 10, RangeVerdict::Ranges, {}},
        {Pieces("20-", kMaxRangePieces), 10, RangeVerdict::NoOverlap, {}},
        {Pieces("20-", kMaxRangePieces + 1), 10, RangeVerdict::Ranges, {}},
        {Pieces("x", kMaxRangePieces), 10, RangeVerdict::Invalid, {}},
        {Pieces("x", kMaxRangePieces + 1), 10, RangeVerdict::Ranges, {}},
        {Pieces("0-0", 200000), 300000, RangeVerdict::Ranges, {}},
    };
    for (const RangeCase& c : cases) {
        ParsedRanges parsed = ParseByteRanges(c.header, c.size);
        // Prints the length, as the longest header here runs to over a million characters.
        EXPECT_EQ(parsed.verdict, c.verdict) << c.header.size();
        EXPECT_EQ(parsed.ranges, c.ranges) << c.header.size();
    }
}

TEST(ByteRangesTest, ContentRangeNamesFirstAndLastByte) {
    // The last byte is inclusive: 3 + 4 - 1 = 6.
    EXPECT_EQ((ByteRange{3, 4}).ContentRange(10), "bytes 3-6/10");
}

TEST(ByteRangesTest, RangesLongerThanTheFileTogetherAreTooMany) {
    EXPECT_FALSE(RangesExceedSize({{0, 5}, {5, 5}}, 10));
    // Overlapping bytes count twice: 6 + 6 = 12 exceeds 10, though the two ranges cover just the
    // 10 bytes of the file.
    EXPECT_TRUE(RangesExceedSize({{0, 6}, {4, 6}}, 10));
    // The sum of these lengths does not fit in int64_t, and must still come out as too many.
    EXPECT_TRUE(RangesExceedSize({{0, INT64_MAX}, {0, INT64_MAX}}, INT64_MAX));
}

}  // namespace
}  // namespace platform::http
