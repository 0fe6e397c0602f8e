#include "platform/process/stream_copy.h"

#include <cerrno>
#include <memory>
#include <span>
#include <unistd.h>

#include "platform/io/copy.h"

namespace platform::process {
namespace {

// The end of a source is the normal way out of a copy.
std::optional<Error> ReadFailure(const io::IoResult& read) {
    if (read.ok() || read.error->Is(ErrorKind::EndOfInput)) return std::nullopt;
    return read.error;
}

// A chunk buffer on the heap, since copier stacks are small. It is left
// uninitialised so that a copier which sees little output (most standard error
// pipes) keeps only the pages it has written to resident.
class CopyBuffer {
public:
    std::span<char> Span() { return {storage_.get(), kCopyChunkSize}; }

private:
    std::unique_ptr<char[]> storage_ = std::make_unique_for_overwrite<char[]>(kCopyChunkSize);
};

}  // namespace

std::optional<Error> CopyOutput(io::Reader& pipe, io::Writer& sink) {
    CopyBuffer storage;
    auto copied = io::Copy(pipe, sink, storage.Span());
    if (!copied) return copied.error();
    return std::nullopt;
}

std::optional<Error> FeedInput(io::Reader& source, int pipeFd) {
    CopyBuffer storage;
    std::span<char> buffer = storage.Span();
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
