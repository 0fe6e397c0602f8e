// The "Range" header of a file download (RFC 9110 byte ranges), resolved
// against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// One window of the file: Length bytes from Start.
struct ByteRange {
    int64_t start = 0;
    int64_t length = 0;

    // "bytes <first>-<last>/<size>".
    std::string ContentRange(int64_t size) const;
    bool operator==(const ByteRange&) const = default;
};

enum class RangeVerdict {
    Ranges,     // the windows to send, in request order; none means the whole file
    Invalid,    // "invalid range"
    NoOverlap,  // every window lies past the end: "invalid range: failed to overlap"
};

struct ParsedRanges {
    RangeVerdict verdict = RangeVerdict::Ranges;
    std::vector<ByteRange> ranges;
};

// A header of more pieces than this is ignored: no client asks for so many,
// and each one-byte piece would cost a part header of a hundred bytes.
inline constexpr size_t kMaxRangePieces = 256;

// Resolves a "Range" value ("" for none) against size. Pieces are split at
// commas and trimmed; "a-b", "a-" and "-n" forms, ends past the file cut to
// its last byte, starts past it skipped as non-overlapping. A suffix that
// selects no bytes ("-0", or any suffix of an empty file) is non-overlapping
// too, since it names no byte that could be sent. More than kMaxRangePieces
// pieces, whatever they hold, count as no header: the whole file.
ParsedRanges ParseByteRanges(std::string_view header, int64_t size);

// True when the lengths of ranges add up to more than size.
bool RangesExceedSize(const std::vector<ByteRange>& ranges, int64_t size);

}  // namespace platform::http
