#include "platform/process/stream_copy.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace platform::process {
namespace {

// The end of a source is the normal way out of a copy.
std::optional<Error> ReadFailure(const io::IoResult& read) {
    if (read.ok() || read.error->Is(ErrorKind::EndOfInput)) return std::nullopt;
    return read.error;
}

}  // namespace

std::optional<Error> CopyOutput(io::Reader& pipe, io::Writer& sink) {
    std::vector<char> buffer(kCopyChunkSize);  // on the heap: copier stacks are small
    for (;;) {
        io::IoResult read = pipe.Read(buffer);
        if (read.count > 0) {
            io::IoResult written = sink.Write(std::string_view(buffer.data(), read.count));
            if (!written.ok()) return written.error;
        }
        if (!read.ok()) return ReadFailure(read);
    }
}

std::optional<Error> FeedInput(io::Reader& source, int pipeFd) {
    std::vector<char> buffer(kCopyChunkSize);
    for (;;) {
        io::IoResult read = source.Read(buffer);
        for (size_t done = 0; done < read.count;) {
            ssize_t n = ::write(pipeFd, buffer.data() + done, read.count - done);
            if (n >= 0) {
                done += static_cast<size_t>(n);
            } else if (errno == EPIPE) {
                return std::nullopt;
            } else if (errno != EINTR) {
                return Error("write |1: " + ErrnoText(errno));
            }
        }
        if (!read.ok()) return ReadFailure(read);
    }
}

}  // namespace platform::process
