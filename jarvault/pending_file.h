// A file written beside its destination that takes the destination's place
// only when it is complete: a failed upload never changes what is stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io/error.h"
#include "platform/io/io.h"

namespace jarvault {

// Where the file system offers unnamed temporary files, uploads use them;
// tests turn this off to take the path of file systems that do not.
inline bool useUnnamedTemporaryFiles = true;

class PendingFile {
public:
    // Checks that destination can be created as a file (not a directory, and
    // writable when it exists) and opens an unnamed temporary file in its
    // directory (0666 before the umask; the mode of an existing destination is
    // kept). Errors read "open <destination>: <reason>".
    static platform::Result<std::unique_ptr<PendingFile>> Create(const std::string& destination);
    // Closes the file; one that was never committed leaves nothing behind.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    platform::io::Writer& Contents() { return *file_; }
    // Bytes written so far.
    uint64_t Size() const;
    // A path through which the contents can be read before they are committed.
    std::string ReadablePath() const;
    // Puts the complete file at the destination in one rename.
    platform::Status Commit();

private:
    PendingFile(std::unique_ptr<platform::io::File> file, std::string destination, std::string visibleName);

    std::unique_ptr<platform::io::File> file_;
    std::string destination_;
    // Only where the file system has no unnamed temporary files: the hidden
    // name the file is written under.
    std::string visibleName_;
    bool committed_ = false;
};

}  // namespace jarvault
