// Byte windows of /stream responses: parsing the "Range" header against the
// caller's "size" and the chunk limit that caps every window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dodozadi/internal/streaming/logger.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/io/error.h"

namespace dodozadi::streaming {

// One byte window: the offset of its first byte and its number of bytes.
struct Range {
    int64_t Start = 0;
    int64_t Length = 0;

    bool operator==(const Range&) const = default;
};

inline constexpr std::string_view kInvalidRange = "invalid range";
inline constexpr std::string_view kFailedToOverlap = "invalid range: failed to overlap";
inline constexpr int64_t kDefaultMaxChunkSize = 20000000;
inline constexpr const char* kMaxChunkSizeVariable = "KZR_DODOZADI_MAX_CHUNK_SIZE";

// The ranges of a "bytes=" header in header order, without sorting or
// merging. Unlike RFC 7233: the unit is case-sensitive, blanks may surround
// every number, numbers may carry a sign, a suffix of 0 is satisfiable, an
// element starting at or past size is skipped unread, and one invalid element
// rejects the whole header. An empty list is no error here. Pure: logs nothing.
platform::Result<std::vector<Range>> parseRanges(std::string_view header, int64_t size);

// The chunk limit from the environment, read at every call: unset or empty
// gives the default silently, a value that is no number is logged (without a
// request) and gives the default.
int64_t getMaxChunkSize(Logger& logger);

// The request's window, or none (RequestHandler::getRangeHeaders). Writes the
// status 416 itself when the header cannot be served.
std::optional<Range> requestRange(platform::http::ResponseWriter& w, platform::http::Request& r, Logger& logger);

// Accept-Ranges, Content-Range and Content-Length, then the status 206
// (RequestHandler::writeRangeHeaders).
void setRangeHeaders(platform::http::ResponseWriter& w, platform::http::Request& r, const Range& range);

}  // namespace dodozadi::streaming
