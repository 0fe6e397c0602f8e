// Reads requests off one connection through Beast's request parser: heads
// whole, bodies streamed (Content-Length or chunked). Bytes past the current
// request stay buffered for the next one, so pipelined requests are kept.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/http/connection_socket.h"
#include "platform/http/header.h"
#include "platform/io/io.h"

namespace platform::http {

// The longest request head (request line and header fields) accepted.
inline constexpr size_t kMaxRequestHead = 1 << 20;

struct RequestHead {
    std::string method;
    std::string target;
    int versionMajor = 1;
    int versionMinor = 1;
    Header headers;
    bool keepAlive = true;  // what the request's version and Connection header ask for
    bool hasBody = false;
};

enum class HeadFailure {
    Closed,     // the peer closed or the connection failed; nothing to answer
    Malformed,  // answer 400
    TooLarge,   // answer 431
};

class RequestReader {
public:
    explicit RequestReader(ConnectionSocket& socket);
    ~RequestReader();

    // The next request's head; its body is read with ReadBody.
    std::expected<RequestHead, HeadFailure> ReadHead();
    // Body bytes of the current request; EndOfInput once it is complete.
    io::IoResult ReadBody(std::span<char> buffer);
    bool BodyComplete() const;
    // Body bytes still to come, when the request declared its length.
    std::optional<uint64_t> BodyRemaining() const;
    // Bytes of a following request already received.
    bool HasBufferedBytes() const { return begin_ < end_; }
    // Drops a buffer grown by a large head or body.
    void ReleaseMemory();

private:
    class Parser;

    // Receives more bytes into the buffer, growing it up to maxCapacity when
    // it is full; false at end of stream, error, or a full buffer.
    bool Fill(size_t maxCapacity);
    void Resize(size_t capacity);
    void Consume(size_t count) { begin_ += count; }

    ConnectionSocket& socket_;
    std::unique_ptr<Parser> parser_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::optional<platform::Error> bodyError_;
};

}  // namespace platform::http
