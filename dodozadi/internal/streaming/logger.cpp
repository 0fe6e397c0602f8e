/*
 * Formats log entries and sends each one to a single LineLogger. The overloads taking an error
 * escape its text and end in the text overload, which alone builds the "ERROR" heading.
 */
#include "dodozadi/internal/streaming/logger.h"

#include "platform/log/quote.h"

namespace dodozadi::streaming {

Logger::Logger(int fd, std::string prefix) : lines_(fd, std::move(prefix), platform::log::Newline::Always) {}

void Logger::Print(std::string_view text) { lines_.Print(text); }

void Logger::Error(const platform::Error& error, const platform::http::Request* request) {
    Error(platform::log::EscapeControls(error.text), request);
}

// The null request selects the escaping overload, so database errors are escaped too.
void Logger::Error(const platform::Error& error) { Error(error, nullptr); }

void Logger::Error(std::string_view text, const platform::http::Request* request) {
    std::string entry;
    if (request != nullptr) {
        entry = "ERROR (" + request->RequestURI() + "): ";
    } else {
        entry = "ERROR: ";
    }
    entry.append(text);
    lines_.Print(entry);
}

platform::io::IoResult Logger::Write(std::string_view chunk) {
    lines_.Print(chunk);
    return {chunk.size(), std::nullopt};
}

void logInternalServerError(Logger& logger, const platform::http::Request& r, const platform::Error& error) {
    // A built string goes to the overload that prints text as it is, so the error is escaped
    // first.
    logger.Error("internal server error - " + platform::log::EscapeControls(error.text), &r);
}

}  // namespace dodozadi::streaming
