// The one log of dodozadi: entries on standard output, each one write,
// "<pid> (<port>): YYYY/MM/DD HH:MM:SS <text>" and always a newline added.
#pragma once

#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/db/logger.h"
#include "platform/http/request.h"
#include "platform/io/io.h"
#include "platform/log/line_logger.h"

namespace dodozadi::streaming {

class Logger : public db::Logger, public platform::io::Writer {
public:
    // prefix: "<pid> (<port>): "; fd: where entries go (standard output in the service).
    Logger(int fd, std::string prefix);

    // A plain entry.
    void Print(std::string_view text);
    // "ERROR (" + request URI + "): " + text, or "ERROR: " + text without a
    // request. An error's text may hold request values (a file name, a
    // command word): its control characters are escaped, so it stays one line.
    void Error(const platform::Error& error, const platform::http::Request* request);
    // "ERROR: " + text: the database's entries.
    void Error(const platform::Error& error) override;
    // The text as it is: request values in it are the caller's to escape.
    void Error(std::string_view text, const platform::http::Request* request);
    // One entry holding the chunk unchanged; takes every byte and never fails.
    platform::io::IoResult Write(std::string_view chunk) override;

private:
    platform::log::LineLogger lines_;
};

// "internal server error - <error>" with the request; writes nothing
// (RequestHandler::InternalServerErrorResponse).
void logInternalServerError(Logger& logger, const platform::http::Request& r, const platform::Error& error);

}  // namespace dodozadi::streaming
