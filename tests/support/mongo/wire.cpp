/*
 * Turns bytes from a socket into a Request and a reply document back into bytes. ReadRequest reads
 * the fixed header, uses its length to read the rest, and hands the body to the parser for its
 * opcode. The parsers move an offset through the body and check the bytes left before they read a
 * field, and both fill the same two things, a raw command and a database name. EncodeReply picks
 * its layout from the request's opcode, so it needs the Request that ReadRequest filled.
 */
#include "wire.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <bson/bson.h>

namespace mongo_standin {
namespace {

// Bounds the buffer that ReadRequest allocates from a length the peer sent.
constexpr int32_t kMaxMessageSize = 48'000'000;
constexpr uint32_t kChecksumPresent = 1u << 0;
constexpr uint32_t kMoreToCome = 1u << 1;

// A stream read may return fewer bytes than asked for, so this loops until size is used up. The
// end of the stream counts as failure, while a size of 0 succeeds without reading.
bool ReadFull(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The caller must have checked that four bytes exist at this offset. The copy avoids an unaligned
// read, and the macro swaps bytes only on big-endian machines.
int32_t Int32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return static_cast<int32_t>(BSON_UINT32_FROM_LE(value));
}

void AppendInt32(std::string& out, int32_t value) {
    uint32_t le = BSON_UINT32_TO_LE(static_cast<uint32_t>(value));
    out.append(reinterpret_cast<const char*>(&le), 4);
}

void AppendInt64(std::string& out, int64_t value) {
    uint64_t le = BSON_UINT64_TO_LE(static_cast<uint64_t>(value));
    out.append(reinterpret_cast<const char*>(&le), 8);
}

// A BSON document starting at `at` of body; advances at past it.
bool TakeDocument(const std::string& body, size_t& at, size_t end, std::string& document) {
    // The smallest BSON document is 5 bytes: a 4-byte length and a closing zero.
    if (end < at + 5) return false;
    int32_t length = Int32At(body, at);
    // A negative length is refused before the cast could turn it into a huge size. The check above
    // guarantees that end - at does not wrap.
    if (length < 5 || static_cast<size_t>(length) > end - at) return false;
    document = body.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    bson_t check;
    return bson_init_static(&check, reinterpret_cast<const uint8_t*>(document.data()), document.size()) &&
           bson_validate(&check, BSON_VALIDATE_NONE, nullptr);
}

bool TakeCString(const std::string& body, size_t& at, size_t end, std::string& text) {
    size_t nul = body.find('\0', at);
    // The search runs over the whole body, so a terminator found at or past end is refused as
    // well.
    if (nul == std::string::npos || nul >= end) return false;
    text = body.substr(at, nul - at);
    at = nul + 1;
    return true;
}

// The string value of key in a raw document, or "".
std::string StringField(const std::string& raw, const char* key) {
    bson_t document;
    bson_iter_t found;
    if (!bson_init_static(&document, reinterpret_cast<const uint8_t*>(raw.data()), raw.size())) return "";
    if (!bson_iter_init_find(&found, &document, key) || !BSON_ITER_HOLDS_UTF8(&found)) return "";
    return bson_iter_utf8(&found, nullptr);
}

// A legacy query's command, unwrapped from {$query: ...} when it is wrapped.
std::string Unwrapped(const std::string& raw) {
    bson_t document;
    bson_iter_t found;
    // A document that cannot be opened or has no "$query" document is returned as it came, which
    // is how an unwrapped command passes through.
    if (!bson_init_static(&document, reinterpret_cast<const uint8_t*>(raw.data()), raw.size())) return raw;
    if (!bson_iter_init_find(&found, &document, "$query") || !BSON_ITER_HOLDS_DOCUMENT(&found)) return raw;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&found, &length, &data);
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The body is 4 bytes of flags, the zero-terminated namespace, two 32-bit counts and the query
// document. A body shorter than the flags needs no check of its own, because a search that starts
// past the end finds nothing.
bool ParseQuery(const std::string& body, Request& request, std::string& error) {
    size_t at = 4;  // flags
    std::string collection;
    std::string query;
    if (!TakeCString(body, at, body.size(), collection) || body.size() < at + 8) {
        error = "malformed OP_QUERY";
        return false;
    }
    at += 8;  // numberToSkip, numberToReturn
    if (!TakeDocument(body, at, body.size(), query)) {
        error = "malformed OP_QUERY document";
        return false;
    }
    // Keeps what stands before the first dot, so "admin.$cmd" gives "admin".
    request.database = collection.substr(0, collection.find('.'));
    request.command = Unwrapped(query);
    return true;
}

bool ParseMsg(const std::string& body, Request& request, std::string& error) {
    if (body.size() < 4) {
        error = "malformed OP_MSG";
        return false;
    }
    auto flags = static_cast<uint32_t>(Int32At(body, 0));
    request.moreToCome = (flags & kMoreToCome) != 0;
    // The optional checksum takes the last 4 bytes and is cut off here without being verified. If
    // a body holds only flags with that bit set, end is 0 while at is 4, so the loop is skipped
    // and the test after it reports the message.
    size_t end = body.size() - ((flags & kChecksumPresent) ? 4 : 0);
    size_t at = 4;
    bool haveBody = false;
    while (at < end) {
        char kind = body[at++];
        if (kind == 0) {
            if (!TakeDocument(body, at, end, request.command)) break;
            haveBody = true;
        } else if (kind == 1) {
            // A document sequence (bulk writes); nothing served here reads it.
            if (end < at + 4) break;
            int32_t size = Int32At(body, at);
            // The size counts its own 4 bytes, so 4 is the least it can be. It is added while at
            // still stands on the size field: a size of 30 moves at by 30, to the next section's
            // kind byte.
            if (size < 4 || static_cast<size_t>(size) > end - at) break;
            at += static_cast<size_t>(size);
        } else {
            break;
        }
    }
    // A break in the loop normally leaves at short of end, so this one test covers truncated
    // sections and unknown kinds as well as a message without a command.
    if (at != end || !haveBody) {
        error = "malformed OP_MSG";
        return false;
    }
    request.database = StringField(request.command, "$db");
    return true;
}

}  // namespace

bool ReadRequest(int fd, Request& request, std::string& error) {
    std::string header(16, '\0');
    // Leaves error untouched, so a caller that passes it in empty can tell the end of the stream
    // from a bad message.
    if (!ReadFull(fd, header.data(), header.size())) return false;
    int32_t length = Int32At(header, 0);
    // The length includes the 16-byte header. Exactly 16 means an empty body, and anything less
    // would wrap in the subtraction below.
    if (length < 16 || length > kMaxMessageSize) {
        error = "bad message length " + std::to_string(length);
        return false;
    }
    std::string body(static_cast<size_t>(length) - 16, '\0');
    if (!ReadFull(fd, body.data(), body.size())) {
        error = "connection closed inside a message";
        return false;
    }
    // Clears what an earlier message left in a reused Request, such as moreToCome, which
    // ParseQuery does not set.
    request = Request{};
    request.requestId = Int32At(header, 4);
    request.opCode = Int32At(header, 12);
    if (request.opCode == kOpQuery) return ParseQuery(body, request, error);
    if (request.opCode == kOpMsg) return ParseMsg(body, request, error);
    error = "unsupported opcode " + std::to_string(request.opCode);
    return false;
}

std::string EncodeReply(const Request& request, int32_t replyId, const std::string& document) {
    std::string body;
    int32_t opCode = kOpMsg;
    if (request.opCode == kOpQuery) {
        opCode = kOpReply;
        AppendInt32(body, 0);  // responseFlags
        AppendInt64(body, 0);  // cursorID
        AppendInt32(body, 0);  // startingFrom
        AppendInt32(body, 1);  // numberReturned
    } else {
        AppendInt32(body, 0);  // flagBits
        body.push_back('\0');  // section kind 0: the body document
    }
    body += document;
    std::string message;
    // The length covers header and body. A 40-byte document makes a 45-byte OP_MSG body (4 + 1 +
    // 40) and a length of 61; as OP_REPLY the body is 60 bytes and the length 76.
    AppendInt32(message, static_cast<int32_t>(16 + body.size()));
    AppendInt32(message, replyId);
    // Echoing the request's id lets the client pair this reply with its request.
    AppendInt32(message, request.requestId);
    AppendInt32(message, opCode);
    return message + body;
}

}  // namespace mongo_standin
