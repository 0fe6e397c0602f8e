// Raw deflate (RFC 1951) encoders behind one small interface, so that tests
// can plug in another conforming encoder without touching the zip writer.
// An encoder keeps its state between calls and serves one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io/error.h"

namespace platform::zip {

class Encoder {
public:
    virtual ~Encoder() = default;
    // The whole of a small entry as one complete deflate stream.
    virtual Status DeflateWhole(std::string_view input, std::string& output) = 0;
    // One block of a larger entry, primed with `dictionary` (the previous
    // block's last bytes, empty for the first block) so that matches reach
    // back across the cut. A block that is not the last ends on a byte
    // boundary without a final block, so that the next block's output can
    // follow it directly; the last block ends the stream.
    virtual Status DeflateBlock(std::string_view dictionary, std::string_view input, bool last,
                                std::string& output) = 0;
};

using EncoderFactory = std::function<std::unique_ptr<Encoder>()>;

// Whole entries through libdeflate at level 6 (a middle level on its scale,
// faster and smaller than zlib's on small inputs); blocks through zlib at
// level 5, whose dictionary priming and sync flush let blocks be deflated
// apart and joined.
std::unique_ptr<Encoder> NewHybridEncoder();

}  // namespace platform::zip
