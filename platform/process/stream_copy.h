// The loops the copier threads of a child run: its output into byte sinks,
// a byte source into its input.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/io/io.h"

namespace platform::process {

inline constexpr size_t kCopyChunkSize = 32768;
// The least a copy on the caller reads at once, when its sink has little room.
inline constexpr size_t kCopyPiece = 4096;

// Copies up to kCopyChunkSize bytes at a time from the pipe to the sink until
// the pipe ends; stops at the sink's first error and returns it.
std::optional<Error> CopyOutput(io::Reader& pipe, io::Writer& sink);

// Feeds the source into the pipe until the source ends. A child that closes
// its input early is not an error.
std::optional<Error> FeedInput(io::Reader& source, int pipeFd);

}  // namespace platform::process
