/*
 * Works out which bytes of a response to send and describes them in its headers. requestRange
 * parses the header against the caller's size, takes the first window and caps it at the chunk
 * limit, answering 416 if none can be served. setRangeHeaders then turns the chosen window into
 * headers and the status 206.
 */
#include "dodozadi/internal/streaming/ranges.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dodozadi/internal/streaming/decimal.h"
#include "platform/io/trim.h"

namespace dodozadi::streaming {
namespace {

std::unexpected<platform::Error> invalidRange() { return platform::Fail(std::string(kInvalidRange)); }

}  // namespace

platform::Result<std::vector<Range>> parseRanges(std::string_view header, int64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) return invalidRange();
    std::vector<Range> ranges;
    bool skippedBeyondSize = false;
    std::string_view rest = header.substr(unit.size());
    for (;;) {
        size_t comma = rest.find(',');
        // Without a further comma the count is npos and substr takes all that is left. Empty
        // elements are passed over, so "bytes=,0-1" gives one range and "bytes=" gives an empty
        // list.
        std::string_view element = platform::io::Trim(rest.substr(0, comma));
        if (!element.empty()) {
            size_t dash = element.find('-');
            if (dash == std::string_view::npos) return invalidRange();
            std::string_view first = platform::io::Trim(element.substr(0, dash));
            std::string_view last = platform::io::Trim(element.substr(dash + 1));
            if (first.empty()) {
                // Suffix form: the final N bytes, N capped at the size.
                if (last.empty() || last.front() == '-') return invalidRange();
                auto suffix = parseInt64(last);
                if (!suffix || *suffix < 0) return invalidRange();
                // With size 1000, "-300" gives start 700 and length 300, while "-5000" is cut to
                // the whole 1000 bytes from 0.
                int64_t length = std::min(*suffix, size);
                ranges.push_back({size - length, length});
            } else {
                auto start = parseInt64(first);
                if (!start || *start < 0) return invalidRange();
                if (*start >= size) {
                    skippedBeyondSize = true;
                } else if (last.empty()) {
                    ranges.push_back({*start, size - *start});
                } else {
                    auto end = parseInt64(last);
                    if (!end || *end < *start) return invalidRange();
                    // The end offset is inclusive. With size 1000, "200-499" has length 300, and
                    // "900-2000" ends at 999 with length 100.
                    int64_t lastByte = std::min(*end, size - 1);
                    ranges.push_back({*start, lastByte - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A skipped element matters only when nothing else remains: with size 1000, "bytes=5000-,0-9"
    // still yields the first ten bytes.
    if (skippedBeyondSize && ranges.empty()) return platform::Fail(std::string(kFailedToOverlap));
    return ranges;
}

int64_t getMaxChunkSize(Logger& logger) {
    const char* value = std::getenv(kMaxChunkSizeVariable);
    if (value == nullptr || *value == '\0') return kDefaultMaxChunkSize;
    auto limit = parseInt64(value);
    if (!limit) {
        logger.Error(limit.error(), nullptr);
        return kDefaultMaxChunkSize;
    }
    // Zero and negative limits are returned as they are; requestRange refuses the negative window
    // that a negative limit leads to.
    return *limit;
}

// An empty result means either that no window applies or that 416 has been written; the caller
// cannot tell which from the return value. A size that is no number is logged and counts as no
// window.
std::optional<Range> requestRange(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger) {
    if (r.FormValue("file_streaming") != "true") return std::nullopt;
    std::string header = r.Headers.Get("Range");
    std::string sizeText = r.FormValue("size");
    if (header.empty() || sizeText.empty()) return std::nullopt;
    auto size = parseInt64(sizeText);
    if (!size) {
        logger.Error(size.error(), &r);
        return std::nullopt;
    }
    auto refuse = [&](const platform::Error& error) -> std::optional<Range> {
        logger.Error(error, nullptr);
        w.WriteHeader(416);
        logger.Error(error, &r);
        return std::nullopt;
    };
    auto ranges = parseRanges(header, *size);
    if (!ranges) return refuse(ranges.error());
    if (ranges->empty()) return refuse(platform::Error(std::string(kInvalidRange)));
    // Later ranges are dropped, although an invalid one among them has already caused a refusal.
    Range range = ranges->front();
    // The start stays and the end moves: under the default limit, "0-" with size 50000000 becomes
    // the first 20000000 bytes.
    range.Length = std::min(range.Length, getMaxChunkSize(logger));
    // A negative window (negative chunk limit, or a suffix against a negative
    // size) cannot be sent: it is refused like a malformed header.
    if (range.Length < 0) return refuse(platform::Error(std::string(kInvalidRange)));
    return range;
}

void setRangeHeaders(platform::http::ResponseWriter& w, platform::http::Request& r, const Range& range) {
    auto& headers = w.Header();
    headers.Set("Accept-Ranges", "bytes");
    // Content-Range names the last byte, hence the minus 1: start 200 and length 300 with size
    // 1000 read "bytes 200-499/1000".
    headers.Set("Content-Range", "bytes " + std::to_string(range.Start) + "-" +
                                     std::to_string(range.Start + range.Length - 1) + "/" + r.FormValue("size"));
    headers.Set("Content-Length", std::to_string(range.Length));
    w.WriteHeader(206);
}

}  // namespace dodozadi::streaming
