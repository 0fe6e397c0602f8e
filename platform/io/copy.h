// The one loop that moves a byte source into a byte sink.
#pragma once

#include <cstdint>
#include <span>

#include "platform/io/io.h"

namespace platform::io {

// Copies from source to sink through buffer until the source ends; the number
// of bytes copied, or the first error of either side. The bytes of a read that
// also reports an error are written before that error counts.
Result<uint64_t> Copy(Reader& source, Writer& sink, std::span<char> buffer);

}  // namespace platform::io
