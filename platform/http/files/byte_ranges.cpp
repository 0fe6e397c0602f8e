/*
 * Turns the text of a Range header into start and length windows of a file of known size. The
 * header is cut into trimmed pieces, which are then resolved one by one, so the windows keep
 * request order and may overlap. A malformed piece discards the windows gathered before it, while
 * one past the end is merely skipped. RangesExceedSize is a separate check for the caller to make
 * on the result.
 */
#include "platform/http/files/detail/byte_ranges.h"

#include <optional>

#include "platform/io/decimal.h"
#include "platform/io/trim.h"

namespace platform::http {

namespace {

// A non-negative decimal number of digits only; nullopt otherwise or on overflow.
std::optional<int64_t> ParseDecimal(std::string_view text) {
    auto parsed = io::ParseInt64(text, io::Sign::Forbidden);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The comma-separated pieces of text, trimmed, empty ones left out; nullopt
// when there are more than kMaxRangePieces.
std::optional<std::vector<std::string_view>> SplitPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (true) {
        size_t comma = text.find(',');
        if (std::string_view piece = io::Trim(text.substr(0, comma)); !piece.empty()) {
            // Tested before the push, so 256 non-empty pieces pass and one more gives up.
            if (pieces.size() == kMaxRangePieces) return std::nullopt;
            pieces.push_back(piece);
        }
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string ByteRange::ContentRange(int64_t size) const {
    // The last position is inclusive: start 0 and length 500 of 1000 give "bytes 0-499/1000".
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

ParsedRanges ParseByteRanges(std::string_view header, int64_t size) {
    if (header.empty()) return {};
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return {RangeVerdict::Invalid, {}};
    header.remove_prefix(kUnit.size());
    auto pieces = SplitPieces(header);
    if (!pieces) return {};

    ParsedRanges parsed;
    bool noOverlap = false;
    for (std::string_view piece : *pieces) {
        size_t dash = piece.find('-');
        if (dash == std::string_view::npos) return {RangeVerdict::Invalid, {}};
        std::string_view first = io::Trim(piece.substr(0, dash));
        std::string_view last = io::Trim(piece.substr(dash + 1));
        if (first.empty()) {
            auto suffix = ParseDecimal(last);
            if (!suffix) return {RangeVerdict::Invalid, {}};
            // "-500" on a 200-byte file becomes the whole file, keeping size - length from going
            // negative.
            int64_t length = std::min(*suffix, size);
            if (length == 0) {
                noOverlap = true;
            } else {
                parsed.ranges.push_back({size - length, length});
            }
        } else {
            auto start = ParseDecimal(first);
            if (!start) return {RangeVerdict::Invalid, {}};
            if (*start >= size) {
                noOverlap = true;
            } else if (last.empty()) {
                parsed.ranges.push_back({*start, size - *start});
            } else {
                auto end = ParseDecimal(last);
                if (!end || *end < *start) return {RangeVerdict::Invalid, {}};
                // The end is cut before 1 is added, so a huge end can't overflow: "0-999" of 500
                // bytes gives min(999, 499) - 0 + 1 = 500.
                parsed.ranges.push_back({*start, std::min(*end, size - 1) - *start + 1});
            }
        }
    }
    // One usable window is enough to keep the verdict at Ranges.
    if (noOverlap && parsed.ranges.empty()) parsed.verdict = RangeVerdict::NoOverlap;
    return parsed;
}

bool RangesExceedSize(const std::vector<ByteRange>& ranges, int64_t size) {
    int64_t total = 0;
    for (const ByteRange& range : ranges) {
        // Comparing with what is left keeps total within size, so the sum can't overflow.
        if (range.length > size - total) return true;
        total += range.length;
    }
    return false;
}

}  // namespace platform::http
