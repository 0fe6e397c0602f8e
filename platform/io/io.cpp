/*
 * Wraps POSIX descriptors in an owning object whose failures come back as values carrying the
 * operation, the file's name and the errno text. Open makes the object, Read and Write repeat
 * system calls that a signal interrupted, and a negative descriptor marks it closed, which both of
 * them, Close and the destructor test first.
 */
#include "platform/io/io.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::string ErrnoText(int errnum) {
    std::string text = std::strerror(errnum);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace platform

namespace platform::io {

Result<std::unique_ptr<File>> File::Open(const std::string& path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    return std::make_unique<File>(fd, path);
}

File::File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult File::Read(std::span<char> buffer) {
    if (fd_ < 0) return {0, Error("read " + name_ + ": file already closed")};
    // read(2) would return 0 for an empty buffer, which the loop below would take for the end of
    // the input.
    if (buffer.empty()) return {};
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) return {static_cast<size_t>(n), std::nullopt};
        if (n == 0) return {0, EndOfInput()};
        if (errno == EINTR) continue;
        return {0, Error("read " + name_ + ": " + ErrnoText(errno))};
    }
}

IoResult File::Write(std::string_view data) {
    if (fd_ < 0) return {0, Error("write " + name_ + ": file already closed")};
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {done, Error("write " + name_ + ": " + ErrnoText(errno))};
        }
        // A short write goes on from where it stopped: 4 of 10 bytes taken leaves 6 to write from
        // offset 4.
        done += static_cast<size_t>(n);
    }
    return {done, std::nullopt};
}

Status File::Close() {
    if (fd_ < 0) return Fail("close " + name_ + ": file already closed");
    int fd = fd_;
    // Cleared before the call, so that neither a second Close nor the destructor closes a number
    // the system may have given out again.
    fd_ = -1;
    if (::close(fd) < 0 && errno != EINTR) return Fail("close " + name_ + ": " + ErrnoText(errno));
    return {};
}

}  // namespace platform::io
