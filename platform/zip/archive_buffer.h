// The zip writer's output: a 4096-byte buffer in front of the sink that counts
// every archive byte (offsets are taken from it) and keeps the sink's first error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/io/io.h"

namespace platform::zip {

class ArchiveBuffer {
public:
    static constexpr size_t kSize = 4096;

    explicit ArchiveBuffer(io::Writer& sink) : sink_(sink) {}

    // Copies bytes in; each time the buffer fills it goes to the sink.
    Status Append(std::string_view bytes);
    // Sends what is buffered to the sink.
    Status Flush();

    // Archive bytes written so far, buffered or sent.
    uint64_t Offset() const { return offset_; }

private:
    Status Failed() const;

    io::Writer& sink_;
    std::array<char, kSize> bytes_;
    size_t used_ = 0;
    uint64_t offset_ = 0;
    std::optional<Error> error_;
};

}  // namespace platform::zip
