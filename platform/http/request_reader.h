// Reads requests off one connection through Beast's request parser: heads
// whole and without waiting (a head may arrive in any number of pieces),
// bodies streamed (Content-Length or chunked). Bytes past the current request
// stay buffered for the next one, so pipelined requests are kept; between
// requests an idle connection holds no buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/http/connection_socket.h"
#include "platform/http/header.h"
#include "platform/http/mapped_allocator.h"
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
    Pending,    // the head is not complete yet; what arrived of it is kept
    Closed,     // the peer closed or the connection failed; nothing to answer
    Malformed,  // answer 400
    TooLarge,   // answer 431
};

class RequestReader {
public:
    explicit RequestReader(ConnectionSocket& socket);
    ~RequestReader();

    // The next request's head from what has arrived, receiving without
    // waiting; scratch takes the received bytes while none are kept, so only
    // an unparsed tail gets copied. The body is read with ReadBody.
    std::expected<RequestHead, HeadFailure> ReadHead(std::span<char> scratch);
    // Body bytes of the current request; EndOfInput once it is complete.
    io::IoResult ReadBody(std::span<char> buffer);
    bool BodyComplete() const;
    // Body bytes still to come, when the request declared its length.
    std::optional<uint64_t> BodyRemaining() const;
    // Bytes of a following request already received.
    bool HasBufferedBytes() const { return begin_ < end_; }
    // Between requests or while a head is incomplete: drops the finished
    // request's parser, and the buffer when it holds nothing, else all of
    // it past a few kept bytes.
    void ReleaseMemory();

private:
    class Parser;

    // Parses a head from data; used is how many bytes it took.
    std::expected<RequestHead, HeadFailure> ParseHead(const char* data, size_t size, size_t& used);
    // Keeps bytes received into scratch past what the parser took.
    void Keep(const char* data, size_t size);
    // Frees space at the buffer's end, growing it up to maxCapacity; false
    // when it is full.
    bool MakeRoom(size_t maxCapacity);
    // Receives more bytes into the buffer, growing it up to maxCapacity when
    // it is full; false at end of stream, error, or a full buffer.
    bool Fill(size_t maxCapacity);
    void Resize(size_t capacity);
    void Consume(size_t count) { begin_ += count; }

    ConnectionSocket& socket_;
    std::unique_ptr<Parser> parser_;
    bool headPending_ = false;  // parser_ holds the start of a head
    size_t headBytes_ = 0;      // of the head so far
    // A head that comes in small pieces is kept whole until its end arrives,
    // so the buffer may grow to the head's size; a large one is mapped and
    // goes back to the system when freed.
    std::unique_ptr<char[], MappedRelease> buffer_;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::optional<platform::Error> bodyError_;
};

}  // namespace platform::http
