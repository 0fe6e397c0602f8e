// The leveled log of the repository server: ERROR, INFO and DEBUG entries on
// the process log, filtered by the -log level (0 off ... 3 debug).
#pragma once

#include <cstdint>
#include <string_view>

#include "jarvault/log_format.h"
#include "platform/log/line_logger.h"

namespace jarvault {

class logger {
public:
    explicit logger(int64_t level, platform::log::LineLogger& out = platform::log::StandardError())
        : logLevel(level), out_(out) {}

    template <typename... Data>
    void logError(std::string_view format, const Data&... data) {
        if (logLevel > 0) log("ERROR", format, data...);
    }
    template <typename... Data>
    void logInfo(std::string_view format, const Data&... data) {
        if (logLevel > 1) log("INFO", format, data...);
    }
    template <typename... Data>
    void logDebug(std::string_view format, const Data&... data) {
        if (logLevel > 2) log("DEBUG", format, data...);
    }
    // Writes "[label] " and the expanded format whatever the level.
    template <typename... Data>
    void log(std::string_view label, std::string_view format, const Data&... data) {
        write(label, format, {LogValue(data)...});
    }

    const int64_t logLevel;

private:
    void write(std::string_view label, std::string_view format, std::initializer_list<LogValue> data);

    platform::log::LineLogger& out_;
};

}  // namespace jarvault
