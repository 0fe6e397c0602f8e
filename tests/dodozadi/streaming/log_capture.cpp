/*
 * Gives a logger an anonymous in-memory file to write to, and reads that file back as raw text or
 * as entries with their stamps cut off.
 */
#include "tests/dodozadi/streaming/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <sstream>

namespace dodozadi::streaming::testing {

LogCapture::LogCapture() : fd_(::memfd_create("log", MFD_CLOEXEC)), logger_(fd_, kPrefix) {}

LogCapture::~LogCapture() { ::close(fd_); }

std::string LogCapture::Text() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    // pread takes its own offset and leaves the descriptor's position alone, so reading does not
    // disturb a logger still writing there.
    for (ssize_t n; (n = ::pread(fd_, buffer, sizeof buffer, offset)) > 0; offset += n) text.append(buffer, n);
    return text;
}

std::vector<std::string> LogCapture::Entries() const {
    static const std::regex stamped(R"(7 \(5000\): \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
    std::vector<std::string> entries;
    std::istringstream lines(Text());
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, stamped)) entries.push_back(match[1]);
    }
    return entries;
}

}  // namespace dodozadi::streaming::testing
