// The body of one request as its handler reads it: sends "100 Continue" at
// the first read when the client waits for it, and reports when the body has
// been read to its end.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "platform/http/connection_socket.h"
#include "platform/http/request_reader.h"
#include "platform/io/io.h"

namespace platform::http {

class RequestBody final : public io::Reader {
public:
    RequestBody(RequestReader& reader, ConnectionSocket& socket, bool expectsContinue);

    io::IoResult Read(std::span<char> buffer) override;

    // Body bytes read so far, by the handler or discarded after it.
    uint64_t Received() const { return received_; }
    bool Consumed() const { return reader_ && reader_->BodyComplete(); }
    // Body bytes still to come, when the request declared its length.
    std::optional<uint64_t> Remaining() const { return reader_->BodyRemaining(); }
    // The client waits for "100 Continue" before it sends the body.
    bool AwaitsContinue() const { return expectsContinue_ && !continueSent_; }
    // Reads and drops up to limit bytes; true when the body ended within them.
    bool Discard(size_t limit);

    // Once the answer's head is out, an interim "100 Continue" may not follow.
    void NoteHeadSent() { headSent_ = true; }
    // Runs fn (once) when the body has been read to its end, at once if it has.
    void OnConsumed(std::function<void()> fn);
    // Ends the body's use of the connection: later reads fail.
    void Detach();

private:
    void NoteIfConsumed();

    RequestReader* reader_;
    ConnectionSocket& socket_;
    bool expectsContinue_;
    bool continueSent_ = false;
    bool headSent_ = false;
    uint64_t received_ = 0;
    std::function<void()> onConsumed_;
};

}  // namespace platform::http
