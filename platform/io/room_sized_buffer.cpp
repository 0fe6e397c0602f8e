/*
 * Picks the capacity of a copy's read buffer before each read from the room its sink reports, and
 * keeps the memory while that capacity stays the same.
 */
#include "platform/io/room_sized_buffer.h"

#include <algorithm>

namespace platform::io {

std::span<char> RoomSizedBuffer::Sized(size_t room) {
    // With pieces of 4096 bytes and at most 4 of them, room 10000 gives 8192 bytes, and room 100
    // still gives 4096.
    size_t capacity = std::clamp<size_t>(room / pieceSize_, 1, mostPieces_) * pieceSize_;
    if (capacity != capacity_) {
        capacity_ = capacity;
        storage_ = std::make_unique_for_overwrite<char[]>(capacity);
    }
    return {storage_.get(), capacity_};
}

std::span<char> RoomSizedBuffer::For(Writer& sink) {
    size_t room = sink.Room();
    if (room == 0 && !sink.TakesBytesNow()) {
        Release();
        sink.AwaitRoom();
        room = sink.Room();
    }
    return Sized(room);
}

void RoomSizedBuffer::Release() {
    storage_.reset();
    capacity_ = 0;
}

}  // namespace platform::io
