// Reads an opened file from its start through a descriptor it may share with
// other readers (OpenFileCache): a regular file at its own offset (pread), so
// readers never move each other; anything else (a pipe, a device) with read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/files/open_file_cache.h"
#include "platform/io/io.h"

namespace platform::http {

class OpenedFileReader : public io::ReadCloser {
public:
    // name: the path, for error texts ("read <name>: <errno text>").
    OpenedFileReader(OpenedFile file, std::string name);

    io::IoResult Read(std::span<char> buffer) override;
    // Lets go of the descriptor (closed once no other reader holds it).
    Status Close() override;

private:
    OpenedFile file_;
    std::string name_;
    uint64_t offset_ = 0;
};

}  // namespace platform::http
