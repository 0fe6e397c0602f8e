// The loops that move a byte source, or a window of a file, into a byte sink.
#pragma once

#include <cstdint>
#include <span>

#include "platform/io/io.h"

namespace platform::io {

// Copies from source to sink through buffer until the source ends; the number
// of bytes copied, or the first error of either side. The bytes of a read that
// also reports an error are written before that error counts.
Result<uint64_t> Copy(Reader& source, Writer& sink, std::span<char> buffer);

// Copies count bytes of the file fd from offset to sink through buffer,
// reading with pread so the descriptor's own offset stays. The bytes copied,
// with the first error: the sink's, "read: <errno text>", or "unexpected EOF"
// (UnexpectedEnd) when the file ends before the window does.
IoResult CopyFileWindow(int fd, int64_t offset, uint64_t count, Writer& sink, std::span<char> buffer);

}  // namespace platform::io
