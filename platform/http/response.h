// The response writer of one request: keeps the status, header, length and
// framing rules, buffers a short answer so it can carry a computed
// Content-Length, frames longer ones as chunks (HTTP/1.0: up to the close),
// and sends file bytes of a declared length with sendfile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/connection_socket.h"
#include "platform/http/file_body_writer.h"
#include "platform/http/request_body.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// What the answer depends on in its request.
struct ResponseContext {
    bool head = false;      // a HEAD request: no body bytes go out
    bool http11 = true;     // HTTP/1.1 or later, else HTTP/1.0
    bool keepAlive = true;  // the request asks to keep the connection
};

class Response final : public ResponseWriter, public FileBodyWriter {
public:
    Response(ConnectionSocket& socket, RequestBody& body, ResponseContext context);
    ~Response() override;

    http::Header& Header() override { return header_; }
    void WriteHeader(int status) override;
    io::IoResult Write(std::string_view data) override;
    void Flush() override;
    io::IoResult WriteFlushed(std::string_view data, size_t chunkSize) override;
    // What a send now would take without waiting for the client.
    size_t Room() override;
    bool TakesBytesNow() override;
    void AwaitRoom() override;
    io::IoResult SendFile(int fd, int64_t offset, int64_t length) override;

    // Sends what is left and ends the body; once only, later calls do nothing.
    void Finish() override;
    // After Finish: whether the connection can carry another request.
    bool KeepsConnection() const { return !closeAfter_; }
    // The status sent or about to be (0 before any), and the body bytes
    // written (none for HEAD).
    int SentStatus() const { return wroteHeader_ ? status_ : 0; }
    uint64_t BodyBytes() const { return context_.head ? 0 : written_; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };

    bool BodyAllowed() const;
    // Why a body write of size bytes is refused, if it is.
    std::optional<platform::Error> Refusal(uint64_t size) const;
    // Whether the Content-Type is to be inferred from the first body bytes.
    bool SniffsType() const;
    // Fixes framing, the generated headers and the connection's fate, then
    // sends the head with the buffered bytes and `more` (moreFollows: file
    // bytes come next and may share its packets).
    void SendHead(bool finished, std::string_view more, bool moreFollows = false);
    // Sends body bytes in the chosen framing (and the last chunk when asked).
    void SendBody(std::string_view first, std::string_view second, bool last, bool moreFollows = false);
    Framing ChooseFraming(bool finished);
    void DecideConnection();
    std::string HeadText() const;

    // WriteFlushed's work, while the socket keeps the unsent rest of a send.
    io::IoResult SendFlushed(std::string_view data, size_t chunkSize);
    // The parts of one send of several flushed chunks. On the heap, for the
    // time of the send: a suspended request's stack keeps every page its
    // frames have touched, and a waiting stream needs none of these.
    struct ChunkBatch;

    ConnectionSocket& socket_;
    RequestBody& body_;
    ResponseContext context_;
    http::Header header_;
    http::Header fixed_;  // the header as it was when the status was written
    bool wroteHeader_ = false;
    int status_ = 200;
    std::optional<uint64_t> declaredLength_;
    uint64_t written_ = 0;
    std::string buffer_;
    bool headSent_ = false;
    Framing framing_ = Framing::None;
    bool closeAfter_ = false;
    bool finished_ = false;
};

}  // namespace platform::http
