// A read buffer sized, read by read, to what the reader's sink takes without
// waiting: several pieces while the sink keeps up, so they leave together,
// and a single piece otherwise. A copy that waits for a sink that does not
// keep up holds none.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/io/io.h"

namespace platform::io {

class RoomSizedBuffer {
public:
    // Buffers of 1 to mostPieces pieces of pieceSize bytes.
    RoomSizedBuffer(size_t pieceSize, size_t mostPieces) : pieceSize_(pieceSize), mostPieces_(mostPieces) {}

    // The buffer for the next read into sink, as many pieces as it has room
    // for (its memory made anew when the size changes). A sink that takes no
    // bytes now is waited for first, with the memory let go.
    std::span<char> For(Writer& sink);
    // Lets the memory go, before a wait that needs none.
    void Release();

private:
    std::span<char> Sized(size_t room);

    const size_t pieceSize_;
    const size_t mostPieces_;
    std::unique_ptr<char[]> storage_;
    size_t capacity_ = 0;
};

}  // namespace platform::io
