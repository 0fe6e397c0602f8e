// The framing of the MongoDB wire protocol that the C driver speaks to a
// standalone server: legacy OP_QUERY commands answered with OP_REPLY (the
// driver's first handshake message), and OP_MSG both ways.
#pragma once

#include <cstdint>
#include <string>

namespace mongo_standin {

inline constexpr int32_t kOpReply = 1;
inline constexpr int32_t kOpQuery = 2004;
inline constexpr int32_t kOpMsg = 2013;

// One command as received.
struct Request {
    int32_t requestId = 0;
    int32_t opCode = 0;
    std::string command;      // raw BSON of the command document
    std::string database;     // from the OP_QUERY namespace or the command's "$db"
    bool moreToCome = false;  // OP_MSG sender expects no reply
};

// Reads one message from fd. False at the end of the stream, or on a
// malformed or unsupported message with error saying why.
bool ReadRequest(int fd, Request& request, std::string& error);

// The reply to request carrying document (raw BSON), in the request's form.
std::string EncodeReply(const Request& request, int32_t replyId, const std::string& document);

}  // namespace mongo_standin
