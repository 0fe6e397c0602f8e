// A read buffer sized, read by read, to what the reader's sink takes without
// waiting: several pieces while the sink keeps up, so they leave together,
// and a single piece otherwise, which is then all a copy stalled on a slow
// sink holds.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace platform::io {

class RoomSizedBuffer {
public:
    // Buffers of 1 to mostPieces pieces of pieceSize bytes.
    RoomSizedBuffer(size_t pieceSize, size_t mostPieces) : pieceSize_(pieceSize), mostPieces_(mostPieces) {}

    // The buffer for the next read into a sink with room bytes of room; its
    // memory is made anew when the size changes.
    std::span<char> For(size_t room);
    // Lets the memory go, before a wait that needs none.
    void Release();

private:
    const size_t pieceSize_;
    const size_t mostPieces_;
    std::unique_ptr<char[]> storage_;
    size_t capacity_ = 0;
};

}  // namespace platform::io
