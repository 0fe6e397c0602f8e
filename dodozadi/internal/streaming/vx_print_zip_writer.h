// Turns the depot client's tagged print into a zip archive as it streams in:
// each header block names a depot file and its size, and the content bytes
// that follow go into one deflated entry of that name. The size is announced
// to the archive writer, which cuts the content into deflate jobs from it;
// content is held only in the jobs in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/logger.h"
#include "platform/io/io.h"
#include "platform/zip/zip_writer.h"

namespace dodozadi::streaming {

// The empty line that closes a header block.
inline constexpr std::string_view headerDelimiter = "\n\n";

class VxPrintZipWriter : public platform::io::WriteCloser {
public:
    // The archive goes to w through the zip writer's 4096-byte buffer; entry
    // names are base + "/" + the depot path without its first "//", less any
    // "." or ".." element and leading slash, so none leads out of the folder
    // the archive is unpacked into. A header block longer than 1 MiB is
    // refused as a malformed one is.
    // Up to `workers` jobs deflate at once on the shared deflate pool; the
    // archive's bytes are the same for any number.
    VxPrintZipWriter(platform::io::Writer& w, Logger& log, std::string base, int workers = 1);

    // Consumes the whole chunk. On error the count is 0 when content of a file
    // begun in an earlier chunk could not be written, the chunk's length otherwise.
    platform::io::IoResult Write(std::string_view p) override;
    // Finishes the current entry with what it got, drops a pending partial
    // block and writes the central directory. A second Close fails.
    platform::Status Close() override;
    // The archive's done jobs, for a caller that waits for the next chunk
    // (see platform::zip::ZipWriter::ProgressFd).
    int ProgressFd() const { return archive.ProgressFd(); }
    platform::Status DeliverDone() { return archive.DeliverDone(); }
    // Bytes of the depot client's print taken, and of the archive made, so far.
    uint64_t InputBytes() const { return inputBytes; }
    uint64_t ArchiveBytes() const { return archive.ArchiveBytes(); }

private:
    struct Header {
        bool store = false;  // the block gave a fileSize
        std::string depotPath;
        uint64_t fileSize = 0;
    };

    // Processes bytes that begin at a block boundary; the first searchFrom
    // bytes of p are known to hold no delimiter.
    platform::Status resolveBeginning(std::string_view p, size_t searchFrom);
    // The length of the first block in p (delimiter included), if p holds one.
    static std::optional<size_t> getHeader(std::string_view p, size_t searchFrom);
    platform::Result<Header> readHeader(std::string_view header);
    std::string getFilePath(std::string_view depotPath) const;

    // Logs the failure and the block, and returns the failure.
    std::unexpected<platform::Error> headerError(const std::string& text, std::string_view header);
    // Keeps p, which holds no complete block, as the pending partial block.
    void keepPending(std::string_view p);
    void dropPending();

    platform::zip::ZipWriter archive;
    std::string buffer;
    // Bytes at the start of buffer already searched for the delimiter, so a
    // long block is searched once in all rather than once per chunk.
    size_t searched = 0;
    platform::io::Writer* zipEntryWriter = nullptr;
    uint64_t remainingSize = 0;
    uint64_t inputBytes = 0;
    Logger& logger;
    std::string baseDir;
};

std::unique_ptr<VxPrintZipWriter> NewVxPrintZipWriter(platform::io::Writer& w, Logger& logger, std::string baseDir,
                                                      int workers = 1);

}  // namespace dodozadi::streaming
