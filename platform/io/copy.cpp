/*
 * Both loops move one bufferful at a time through memory the caller owns, and stop at the first
 * error.
 */
#include "platform/io/copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace platform::io {

Result<uint64_t> Copy(Reader& source, Writer& sink, std::span<char> buffer) {
    uint64_t copied = 0;
    for (;;) {
        IoResult read = source.Read(buffer);
        if (read.count > 0) {
            IoResult written = sink.Write(std::string_view(buffer.data(), read.count));
            if (!written.ok()) return Fail(*written.error);
            copied += read.count;
        }
        // A read that gives no bytes and no error is simply tried again.
        if (read.ok()) continue;
        // The end of the source is the normal way out.
        if (read.error->Is(ErrorKind::EndOfInput)) return copied;
        return Fail(*read.error);
    }
}

IoResult CopyFileWindow(int fd, int64_t offset, uint64_t count, Writer& sink, std::span<char> buffer) {
    uint64_t done = 0;
    while (done < count) {
        // The last read shrinks to what is left: 10000 bytes through a 4096-byte buffer go as
        // 4096, 4096 and 1808. The buffer must not be empty, or pread returns 0 and passes for the
        // end of the file.
        ssize_t n = ::pread(fd, buffer.data(), std::min<uint64_t>(count - done, buffer.size()),
                            offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {done, Error("read: " + ErrnoText(errno))};
        if (n == 0) return {done, Error("unexpected EOF", ErrorKind::UnexpectedEnd)};
        IoResult written = sink.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
        // The count covers only chunks written in full before this one.
        if (!written.ok()) return {done, written.error};
        done += static_cast<uint64_t>(n);
    }
    return {done, std::nullopt};
}

}  // namespace platform::io
