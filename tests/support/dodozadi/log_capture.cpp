#include "tests/support/dodozadi/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

namespace dodozadi::streaming::testing {

LogCapture::LogCapture() : fd_(::memfd_create("log", MFD_CLOEXEC)), logger_(fd_, kPrefix) {}

LogCapture::~LogCapture() { ::close(fd_); }

std::string LogCapture::Text() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd_, buffer, sizeof buffer, offset)) > 0; offset += n) text.append(buffer, n);
    return text;
}

namespace {

// The date and time before each entry's text; d stands for a digit.
constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";

// Checked by hand: a regular expression overflows the stack on the 64 KiB
// lines some tests log.
bool StartsWithStamp(std::string_view text) {
    if (text.size() < kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> LogCapture::Entries() const {
    constexpr std::string_view kStampedPrefix = kPrefix;
    std::vector<std::string> entries;
    std::istringstream lines(Text());
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest(line);
        if (!rest.starts_with(kStampedPrefix)) continue;
        rest.remove_prefix(kStampedPrefix.size());
        if (StartsWithStamp(rest)) entries.emplace_back(rest.substr(kShape.size()));
    }
    return entries;
}

}  // namespace dodozadi::streaming::testing
