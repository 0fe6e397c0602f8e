#include "platform/http/files/detail/file_server_content.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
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

// From the last "." of name to its end; "" without one.
std::string_view ExtensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The type from the extension table, or else sniffed from the first bytes.
std::string ContentTypeOf(int fd, std::string_view name) {
    std::string type = TypeByExtension(ExtensionOf(name));
    if (!type.empty()) return type;
    char head[kSniffLength];
    size_t filled = 0;
    while (filled < sizeof head) {
        ssize_t n = ::pread(fd, head + filled, sizeof head - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    return DetectContentType(std::string_view(head, filled));
}

}  // namespace

int64_t ModifiedSeconds(const struct stat& status) { return status.st_mtim.tv_sec; }

void SetLastModified(ResponseWriter& w, const struct stat& status) {
    if (status.st_mtim.tv_sec == 0 && status.st_mtim.tv_nsec == 0) return;
    w.Header().Set("Last-Modified", FormatHttpDate(SystemTime(std::chrono::seconds(ModifiedSeconds(status)))));
}

void WriteNotModified(ResponseWriter& w) {
    w.Header().Del("Content-Type");
    w.Header().Del("Content-Length");
    w.Header().Del("Content-Encoding");
    w.WriteHeader(304);
}

void ServeFileContent(ResponseWriter& w, Request& r, int fd, const struct stat& status, std::string_view name) {
    SetLastModified(w, status);
    std::string ifMatch = r.Headers.Get("If-Match"), ifUnmodifiedSince = r.Headers.Get("If-Unmodified-Since"),
                ifNoneMatch = r.Headers.Get("If-None-Match"), ifModifiedSince = r.Headers.Get("If-Modified-Since"),
                rangeHeader = r.Headers.Get("Range"), ifRange = r.Headers.Get("If-Range");
    PreconditionResult preconditions = EvaluatePreconditions(
        {ifMatch, ifUnmodifiedSince, ifNoneMatch, ifModifiedSince, rangeHeader, ifRange}, ModifiedSeconds(status));
    switch (preconditions.outcome) {
        case PreconditionOutcome::PreconditionFailed: w.WriteHeader(412); return;
        case PreconditionOutcome::NotModified: WriteNotModified(w); return;
        case PreconditionOutcome::Proceed: break;
    }

    std::string type = ContentTypeOf(fd, name);
    w.Header().Set("Content-Type", type);

    int64_t size = status.st_size;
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
        multipart.emplace(RandomBoundary(), type, size);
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
        if (auto* sender = dynamic_cast<FileBodyWriter*>(&w)) {
            sender->SendFile(fd, start, bodyLength);
        } else {
            std::vector<char> buffer = copyBuffer();
            io::CopyFileWindow(fd, start, static_cast<uint64_t>(bodyLength), w, buffer);
        }
        return;
    }
    std::vector<char> buffer = copyBuffer();
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (!w.Write(multipart->PartHeader(ranges[i], i == 0)).ok()) return;
        // A failed write or a file that ended early leaves the answer short,
        // which closes the connection.
        if (!io::CopyFileWindow(fd, ranges[i].start, static_cast<uint64_t>(ranges[i].length), w, buffer).ok()) return;
    }
    w.Write(multipart->Closing());
}

}  // namespace platform::http
