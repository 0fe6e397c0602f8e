// A Logger whose entries go to an in-memory file, so tests can read back
// exactly what was written.
#pragma once

#include <string>
#include <vector>

#include "dodozadi/internal/streaming/logger.h"

namespace dodozadi::streaming::testing {

class LogCapture {
public:
    static constexpr const char* kPrefix = "7 (5000): ";

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    streaming::Logger& CapturingLogger() { return logger_; }
    // Everything written so far, byte for byte.
    std::string Text() const;
    // The text of each entry line with the prefix and the date and time removed.
    std::vector<std::string> Entries() const;

private:
    int fd_;
    streaming::Logger logger_;
};

}  // namespace dodozadi::streaming::testing
