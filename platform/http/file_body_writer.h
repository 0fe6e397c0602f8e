// Optional capability of a response writer: sending bytes of an open file
// straight from the page cache (sendfile) instead of through Write. ServeFile
// uses it, when the writer offers it, for a whole file or a single range.
#pragma once

#include <cstdint>

#include "platform/io/io.h"

namespace platform::http {

class FileBodyWriter {
public:
    virtual ~FileBodyWriter() = default;
    // Sends length bytes of fd from offset as body bytes under the rules of
    // Write (status first, a declared Content-Length binds, HEAD only counts
    // them); returns the count sent and the first error, "unexpected EOF"
    // when the file ends before length.
    virtual io::IoResult SendFile(int fd, int64_t offset, int64_t length) = 0;
};

}  // namespace platform::http
