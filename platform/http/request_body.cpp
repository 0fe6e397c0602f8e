/*
 * Reads go through to the connection's RequestReader, and each one adds to the byte count and
 * checks whether the body has ended. Detach cuts that link, after which Read fails and Consumed is
 * false.
 */
#include "platform/http/request_body.h"

#include <algorithm>

namespace platform::http {

RequestBody::RequestBody(RequestReader& reader, ConnectionSocket& socket, bool expectsContinue)
    : reader_(&reader), socket_(socket), expectsContinue_(expectsContinue) {}

io::IoResult RequestBody::Read(std::span<char> buffer) {
    if (!reader_) return {0, platform::Error("http: invalid Read on closed Body")};
    if (AwaitsContinue() && !headSent_) {
        continueSent_ = true;
        if (auto sent = socket_.Send({"HTTP/1.1 100 Continue\r\n\r\n"}); !sent) return {0, sent.error()};
    }
    auto result = reader_->ReadBody(buffer);
    received_ += result.count;
    NoteIfConsumed();
    return result;
}

bool RequestBody::Discard(size_t limit) {
    char scratch[4096];
    size_t discarded = 0;
    while (!Consumed() && discarded <= limit) {
        // With limit 10 and 10 bytes dropped this still asks for 1, so a chunked body's end can be
        // found; an empty span would read nothing and loop forever.
        auto result = reader_->ReadBody(std::span(scratch, std::min(sizeof scratch, limit + 1 - discarded)));
        discarded += result.count;
        received_ += result.count;
        if (result.error) break;
    }
    NoteIfConsumed();
    return Consumed();
}

void RequestBody::OnConsumed(std::function<void()> fn) {
    onConsumed_ = std::move(fn);
    NoteIfConsumed();
}

void RequestBody::NoteIfConsumed() {
    // Empties the member before the call, so fn cannot run twice.
    if (onConsumed_ && Consumed()) std::exchange(onConsumed_, nullptr)();
}

void RequestBody::Detach() {
    reader_ = nullptr;
    onConsumed_ = nullptr;
}

}  // namespace platform::http
