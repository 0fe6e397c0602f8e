#include "dodozadi/internal/streaming/dodozadi.h"

#include <array>

#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"

namespace dodozadi::streaming {

void Dodozadi::Stream() {
    std::array<char, kChunkSize> buffer;
    bool firstIteration = true;
    for (;;) {
        platform::io::IoResult read = In.Read(buffer);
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
        platform::io::IoResult written = Out.Write(std::string_view(buffer.data(), read.count));
        if (written.error) {
            Logger.Error(*written.error, &Request);
            break;
        }
        Out.Flush();
        firstIteration = false;
    }
    closeStreaming();
}

void Dodozadi::closeStreaming() {
    (void)In.Close();
    Routines.Done();
}

}  // namespace dodozadi::streaming
