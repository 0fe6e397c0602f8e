// Raw deflate (RFC 1951) encoder behind a small interface, so that a faster
// conforming encoder can replace zlib without touching the zip writer.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/io/error.h"

namespace platform::zip {

class Encoder {
public:
    struct Progress {
        size_t consumed = 0;   // input bytes taken
        size_t produced = 0;   // output bytes written
        bool done = false;     // Finish only: the stream's end is fully written
    };

    virtual ~Encoder() = default;
    // Starts a new stream, dropping whatever the previous one left.
    virtual Status Reset() = 0;
    // Compresses from input into output until one of them is used up.
    virtual Result<Progress> Compress(std::string_view input, std::span<char> output) = 0;
    // Ends the stream; called again with fresh output space until done.
    virtual Result<Progress> Finish(std::span<char> output) = 0;
};

// zlib's deflate without header or trailer, level 1 (fastest) to 9 (smallest).
std::unique_ptr<Encoder> NewZlibEncoder(int level);

}  // namespace platform::zip
