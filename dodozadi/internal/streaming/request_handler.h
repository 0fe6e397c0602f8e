// The /stream endpoint: logs the request, works out its byte range, sets the
// common headers and streams a command's output, a local file or a bundle.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/ranges.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/date.h"
#include "platform/http/files/open_file_cache.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/io/error.h"

namespace dodozadi::streaming {

// Where Last-Modified takes the current time from.
class clock {
public:
    virtual ~clock() = default;
    virtual platform::http::SystemTime Now() const = 0;
};

class RealClock : public clock {
public:
    platform::http::SystemTime Now() const override;
};

class RequestHandler {
public:
    using ResponseWriter = platform::http::ResponseWriter;
    using Request = platform::http::Request;

    streaming::clock& Timer;
    waitGroup& Conns;
    streaming::Logger& Logger;
    // Where files are opened: streams of one file share a descriptor. Without
    // it each stream opens its file anew.
    platform::http::OpenFileCache* Files = nullptr;

    // Returns once the stream it started has ended.
    void ServeHTTP(ResponseWriter& w, Request& r);

    // Last-Modified, Content-Type, Content-Disposition, then either the range
    // headers with the status 206 or the Content-Length given by "size".
    void writeHeaders(ResponseWriter& w, Request& r, const std::optional<Range>& range);
    // Pumps one local file into the response on the calling thread.
    void streamFile(ResponseWriter& w, Request& r, const std::string& path);
    // Runs the program named by command[0] and pumps its standard output.
    void streamCommand(ResponseWriter& w, Request& r, const std::vector<std::string>& command,
                       const std::optional<Range>& range);
    void streamAssetBundle(ResponseWriter& w, Request& r, const std::string& id);
    void streamFileReviewAssetBundle(ResponseWriter& w, Request& r, const std::string& id);

    // The request's window, or none. Writes the status 416 itself when the
    // header cannot be served; the request then goes on without a range.
    std::optional<Range> getRangeHeaders(ResponseWriter& w, Request& r);
    // Accept-Ranges, Content-Range and Content-Length, then the status 206.
    void writeRangeHeaders(ResponseWriter& w, Request& r, const Range& range);

    // Logs "internal server error - <error>" with the request; writes nothing.
    void InternalServerErrorResponse(const Request& r, const platform::Error& error);
};

}  // namespace dodozadi::streaming
