// The answer for one regular file that ServeFile has opened: Last-Modified,
// preconditions, content type, ranges and the bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// The modification time cut to whole seconds.
int64_t ModifiedSeconds(const struct stat& status);
// Sets "Last-Modified" unless the modification time is exactly the Unix
// epoch, which stands for "unknown" there.
void SetLastModified(ResponseWriter& w, const struct stat& status);
// 304 without the headers that describe a body.
void WriteNotModified(ResponseWriter& w);

// Serves the open file fd (named name, with status) for r.
void ServeFileContent(ResponseWriter& w, Request& r, int fd, const struct stat& status, std::string_view name);

}  // namespace platform::http
