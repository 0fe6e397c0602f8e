// The access log: one JSON line per finished request (time in UTC with
// milliseconds, client, method, path without the query, status, body bytes
// each way, duration, and the kind the handler named), written with the
// loops' held log entries so it costs no write of its own per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/request_record.h"
#include "platform/io/error.h"
#include "platform/log/line_logger.h"

namespace platform::http {

class AccessLog {
public:
    // Opens path for appending, creating it (0644); "-" is standard output.
    // A file is reopened at its path before the first line after the process
    // gets SIGHUP (from here on, that signal no longer ends the process), so
    // logrotate's rename-then-signal works, and lines are appended, so
    // copytruncate does too.
    static Result<std::unique_ptr<AccessLog>> Open(const std::string& path);

    void Record(const RequestRecord& record);
    // Lines lost to failed writes (a full disk): they never fail a request.
    uint64_t DroppedLines() const { return logger_.DroppedEntries(); }

    // The line Record writes for record, finished at unixMillis.
    static std::string Line(const RequestRecord& record, int64_t unixMillis);

private:
    AccessLog(int fd, std::string path);
    void ReopenIfAsked();

    std::string path_;  // "" for standard output
    log::LineLogger logger_;
};

}  // namespace platform::http
