#include "platform/http/files/detail/file_server_content.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/date.h"
#include "platform/http/file_body_writer.h"
#include "platform/http/files/detail/byte_ranges.h"
#include "platform/http/files/detail/file_server_multipart.h"
#include "platform/http/files/detail/file_server_preconditions.h"
#include "platform/http/files/detail/mime_types.h"
#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"
#include "platform/http/sniff.h"
#include "platform/io/copy.h"

namespace platform::http {

namespace {

constexpr int64_t kCopyChunk = 128 * 1024;
// A regular file up to this size is read once, into a buffer on the stack
// that serves both the type sniffing and the body, and its bytes leave with
// the head in one send. Larger files go out with sendfile.
constexpr size_t kSmallFileLimit = 8 * 1024;
static_assert(kSmallFileLimit >= kSniffLength);

// From the last "." of name to its end; "" without one.
std::string_view ExtensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Up to buffer.size() bytes of fd from its start; fewer when it ends first
// or a read fails.
std::string_view ReadStart(int fd, std::span<char> buffer) {
    size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    return {buffer.data(), filled};
}

// The type sniffed from the first bytes of a file, read into a frame of its
// own that is gone once the type is known.
[[gnu::noinline]] std::string_view SniffFileType(int fd) {
    char start[kSniffLength];
    return DetectContentType(ReadStart(fd, start));
}

// Writes the window of a small file's bytes; false when they end before it does
// (the file shrank since its status was read) or the write fails.
bool WriteSmallFileWindow(ResponseWriter& w, std::string_view smallFile, int64_t start, int64_t length) {
    std::string_view window =
        smallFile.substr(std::min(static_cast<size_t>(start), smallFile.size()), static_cast<size_t>(length));
    if (!w.Write(window).ok()) return false;
    return window.size() == static_cast<size_t>(length);
}

}  // namespace

int64_t ModifiedSeconds(const struct stat& status) { return status.st_mtim.tv_sec; }

void SetLastModified(ResponseWriter& w, const struct stat& status) {
    if (status.st_mtim.tv_sec == 0 && status.st_mtim.tv_nsec == 0) return;
    // Downloads of one file give the same date again and again: the text of
    // the last one is kept, per thread.
    thread_local int64_t formattedSeconds = 0;
    thread_local std::string formatted;
    if (formatted.empty() || formattedSeconds != ModifiedSeconds(status)) {
        formattedSeconds = ModifiedSeconds(status);
        formatted = FormatHttpDate(SystemTime(std::chrono::seconds(formattedSeconds)));
    }
    w.Header().Set("Last-Modified", formatted);
}

void WriteNotModified(ResponseWriter& w) {
    w.Header().Del("Content-Type");
    w.Header().Del("Content-Length");
    w.Header().Del("Content-Encoding");
    w.WriteHeader(304);
}

void ServeFileContent(ResponseWriter& w, Request& r, int fd, const struct stat& status, std::string_view name) {
    SetLastModified(w, status);
    PreconditionResult preconditions = EvaluatePreconditions(ConditionalHeadersOf(r.Headers), ModifiedSeconds(status));
    switch (preconditions.outcome) {
        case PreconditionOutcome::PreconditionFailed: w.WriteHeader(412); return;
        case PreconditionOutcome::NotModified: WriteNotModified(w); return;
        case PreconditionOutcome::Proceed: break;
    }

    int64_t size = status.st_size;
    // The type from the extension table, or else sniffed from the first bytes.
    std::string_view type = TypeByExtension(ExtensionOf(name));
    // A small regular file's bytes, read once (a HEAD needs at most the
    // sniffed ones); the sniffing sees up to kSniffLength bytes, as it would
    // reading the file apart from the body. They are held on the heap: this
    // frame stays on the stack while a large file waits for a slow client,
    // and each of its pages costs every such client.
    std::unique_ptr<char[]> smallBytes;
    std::optional<std::string_view> smallFile;
    if (S_ISREG(status.st_mode) && size <= static_cast<int64_t>(kSmallFileLimit) && r.Method != "HEAD") {
        size_t wanted = type.empty() ? std::max(static_cast<size_t>(size), kSniffLength) : static_cast<size_t>(size);
        smallBytes = std::make_unique_for_overwrite<char[]>(wanted);
        smallFile = ReadStart(fd, std::span(smallBytes.get(), wanted));
    }
    if (type.empty()) type = smallFile ? DetectContentType(smallFile->substr(0, kSniffLength)) : SniffFileType(fd);
    // Bytes read past the status's size belong to no body.
    if (smallFile) smallFile = smallFile->substr(0, static_cast<size_t>(size));
    w.Header().Set("Content-Type", type);

    ParsedRanges parsed = ParseByteRanges(preconditions.range, size);
    if (parsed.verdict == RangeVerdict::Invalid) {
        ErrorReply(w, "invalid range", 416);
        return;
    }
    // An empty file ignores the range: some clients send one with every request.
    if (parsed.verdict == RangeVerdict::NoOverlap && size > 0) {
        w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
        ErrorReply(w, "invalid range: failed to overlap", 416);
        return;
    }
    std::vector<ByteRange> ranges = std::move(parsed.ranges);
    if (RangesExceedSize(ranges, size)) ranges.clear();

    int code = 200;
    int64_t bodyLength = size;
    std::optional<MultipartByteRanges> multipart;
    if (ranges.size() == 1) {
        code = 206;
        bodyLength = ranges[0].length;
        w.Header().Set("Content-Range", ranges[0].ContentRange(size));
    } else if (ranges.size() > 1) {
        code = 206;
        multipart.emplace(RandomBoundary(), std::string(type), size);
        bodyLength = multipart->BodyLength(ranges);
        w.Header().Set("Content-Type", multipart->ContentType());
    }
    w.Header().Set("Accept-Ranges", "bytes");
    w.Header().Set("Content-Length", std::to_string(bodyLength));
    w.WriteHeader(code);
    if (r.Method == "HEAD") return;

    // A small file needs no more buffer than its own size.
    auto copyBuffer = [bodyLength] { return std::vector<char>(static_cast<size_t>(std::min(bodyLength, kCopyChunk))); };
    if (!multipart) {
        int64_t start = ranges.empty() ? 0 : ranges[0].start;
        if (smallFile) {
            WriteSmallFileWindow(w, *smallFile, start, bodyLength);
        } else if (auto* sender = dynamic_cast<FileBodyWriter*>(&w)) {
            sender->SendFile(fd, start, bodyLength);
        } else {
            std::vector<char> buffer = copyBuffer();
            io::CopyFileWindow(fd, start, static_cast<uint64_t>(bodyLength), w, buffer);
        }
        return;
    }
    std::vector<char> buffer = smallFile ? std::vector<char>() : copyBuffer();
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (!w.Write(multipart->PartHeader(ranges[i], i == 0)).ok()) return;
        // A failed write or a file that ended early leaves the answer short,
        // which closes the connection.
        bool whole =
            smallFile
                ? WriteSmallFileWindow(w, *smallFile, ranges[i].start, ranges[i].length)
                : io::CopyFileWindow(fd, ranges[i].start, static_cast<uint64_t>(ranges[i].length), w, buffer).ok();
        if (!whole) return;
    }
    w.Write(multipart->Closing());
}

}  // namespace platform::http
