#include "dodozadi/internal/streaming/dodozadi.h"

#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"
#include "platform/io/room_sized_buffer.h"

namespace dodozadi::streaming {

void Dodozadi::Stream() {
    // A read takes as many chunks (up to kBatchChunks) as the client's
    // socket has room for, and they leave in one send; a client that does not
    // keep up gets one chunk at a time, read once its socket takes bytes
    // again, so that its stream holds no buffer while it waits.
    constexpr size_t kBatchChunks = 8;
    platform::io::RoomSizedBuffer buffer(kChunkSize, kBatchChunks);
    bool firstIteration = true;
    for (;;) {
        std::span<char> space = buffer.For(Out);
        platform::io::IoResult read = In.Read(space);
        if (read.error) {
            // The bytes of a failed read are dropped.
            if (read.error->Is(platform::ErrorKind::EndOfInput)) {
                if (firstIteration) platform::http::ErrorReply(Out, "404 page not found", 404);
            } else {
                platform::http::ErrorReply(Out, "500 internal server error", 500);
                Logger.Error(*read.error, &Request);
            }
            break;
        }
        if (read.count == 0) break;
        platform::io::IoResult written = Out.WriteFlushed(std::string_view(space.data(), read.count), kChunkSize);
        if (written.error) {
            Logger.Error(*written.error, &Request);
            break;
        }
        firstIteration = false;
    }
    closeStreaming();
}

void Dodozadi::closeStreaming() {
    (void)In.Close();
    Routines.Done();
}

}  // namespace dodozadi::streaming
