/*
 * Reads an opened file piece by piece, retrying interrupted calls. A Read may return fewer bytes
 * than the buffer holds; the end of input comes as an error with a count of zero. After Close,
 * Read fails.
 */
#include "platform/http/files/opened_file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::http {

OpenedFileReader::OpenedFileReader(OpenedFile file, std::string name)
    : file_(std::move(file)), name_(std::move(name)) {}

io::IoResult OpenedFileReader::Read(std::span<char> buffer) {
    if (!file_.descriptor) return {0, Error("read " + name_ + ": file already closed")};
    // A zero-byte read would return 0, which below means the end of the input.
    if (buffer.empty()) return {};
    bool regular = S_ISREG(file_.status.st_mode);
    for (;;) {
        ssize_t n = regular ? ::pread(file_.Fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset_))
                            : ::read(file_.Fd(), buffer.data(), buffer.size());
        if (n > 0) {
            offset_ += static_cast<uint64_t>(n);
            return {static_cast<size_t>(n), std::nullopt};
        }
        if (n == 0) return {0, EndOfInput()};
        if (errno == EINTR) continue;
        return {0, SystemError(errno, "read " + name_)};
    }
}

Status OpenedFileReader::Close() {
    file_.descriptor.reset();
    return {};
}

}  // namespace platform::http
