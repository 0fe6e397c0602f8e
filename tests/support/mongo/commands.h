// The commands the stand-in answers, as a standalone primary of wire version
// 13 would: the handshake (hello, isMaster), ping, find, endSessions and
// killCursors; anything else gets the server's "no such command" error.
#pragma once

#include <cstdint>
#include <string>

#include "seed_store.h"
#include "wire.h"

namespace mongo_standin {

struct Answer {
    std::string name;        // the command's name as received
    bool faultable = false;  // find or ping: the replies the fault knobs act on
    std::string document;    // raw BSON of the reply
};

Answer AnswerCommand(const Request& request, const SeedStore& store, int64_t connectionId);

}  // namespace mongo_standin
