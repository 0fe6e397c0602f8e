/*
 * Turns one decoded request into the raw BSON of its reply. AnswerCommand reads the command's name
 * from the first key and picks the function that builds the reply; find is the one that consults
 * the seed store. The replies built here pass through Finish, which adds the ok field, 1 for
 * success and 0 for an error. No state is kept between calls, so a reply depends on the request,
 * the store, the connection id and, for the handshake, the clock.
 */
#include "commands.h"

#include <strings.h>

#include <cstdlib>

namespace mongo_standin {
namespace {

std::string Bytes(const bson_t& document) {
    return std::string(reinterpret_cast<const char*>(bson_get_data(&document)), document.len);
}

// Finishes a reply built in reply with ok and returns its bytes.
std::string Finish(bson_t& reply, double ok) {
    BSON_APPEND_DOUBLE(&reply, "ok", ok);
    // The bytes are copied out before the reply is destroyed, so a caller must not touch its
    // bson_t after Finish.
    std::string bytes = Bytes(reply);
    bson_destroy(&reply);
    return bytes;
}

std::string Hello(const bson_t& command, bool legacy, int64_t connectionId) {
    bson_t reply = BSON_INITIALIZER;
    if (bson_has_field(&command, "helloOk")) BSON_APPEND_BOOL(&reply, "helloOk", true);
    // The old command and the new one report the same fact under different names, and a driver
    // looks for the one that belongs to the command it sent.
    BSON_APPEND_BOOL(&reply, legacy ? "ismaster" : "isWritablePrimary", true);
    BSON_APPEND_INT32(&reply, "maxBsonObjectSize", 16 * 1024 * 1024);
    BSON_APPEND_INT32(&reply, "maxMessageSizeBytes", 48'000'000);
    BSON_APPEND_INT32(&reply, "maxWriteBatchSize", 100'000);
    // BSON dates count milliseconds, while time() counts seconds.
    BSON_APPEND_DATE_TIME(&reply, "localTime", static_cast<int64_t>(time(nullptr)) * 1000);
    BSON_APPEND_INT32(&reply, "logicalSessionTimeoutMinutes", 30);
    BSON_APPEND_INT64(&reply, "connectionId", connectionId);
    BSON_APPEND_INT32(&reply, "minWireVersion", 0);
    BSON_APPEND_INT32(&reply, "maxWireVersion", 13);
    BSON_APPEND_BOOL(&reply, "readOnly", false);
    return Finish(reply, 1.0);
}

std::string Ok() {
    bson_t reply = BSON_INITIALIZER;
    return Finish(reply, 1.0);
}

std::string CommandError(const std::string& message, int32_t code, const char* codeName) {
    bson_t reply = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&reply, "errmsg", message.c_str());
    BSON_APPEND_INT32(&reply, "code", code);
    BSON_APPEND_UTF8(&reply, "codeName", codeName);
    return Finish(reply, 0.0);
}

// {find: coll, filter: {...}, limit: n, singleBatch: ...}: every match up to
// the limit goes in the first batch and the cursor is exhausted at once.
std::string Find(const bson_t& command, const std::string& database, const SeedStore& store) {
    bson_iter_t field;
    // The value of the command's own key is the collection name, so anything but a string is
    // refused before the store is asked.
    if (!bson_iter_init_find(&field, &command, "find") || !BSON_ITER_HOLDS_UTF8(&field)) {
        return CommandError("collection name has invalid type", 73, "InvalidNamespace");
    }
    std::string collection = bson_iter_utf8(&field, nullptr);
    bson_t filter = BSON_INITIALIZER;
    if (bson_iter_init_find(&field, &command, "filter") && BSON_ITER_HOLDS_DOCUMENT(&field)) {
        uint32_t length = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(&field, &length, &data);
        bson_destroy(&filter);
        // The view borrows the command's bytes instead of copying them, so the command must
        // outlive filter. When no filter document is given, filter stays an empty document.
        bson_init_static(&filter, data, length);
    }
    size_t limit = 0;
    if (bson_iter_init_find(&field, &command, "limit") && BSON_ITER_HOLDS_NUMBER(&field)) {
        // A negative limit counts by its size, so -5 asks for 5 documents; an absent limit passes
        // 0.
        limit = static_cast<size_t>(std::llabs(bson_iter_as_int64(&field)));
    }
    std::vector<std::string> found = store.Find(database, collection, filter, limit);
    bson_destroy(&filter);

    bson_t reply = BSON_INITIALIZER;
    bson_t cursor;
    bson_t batch;
    // cursor and batch are written in place inside reply, so they must be closed innermost first,
    // batch and then cursor, before Finish adds ok to reply.
    BSON_APPEND_DOCUMENT_BEGIN(&reply, "cursor", &cursor);
    BSON_APPEND_ARRAY_BEGIN(&cursor, "firstBatch", &batch);
    for (size_t i = 0; i < found.size(); ++i) {
        bson_t document;
        bson_init_static(&document, reinterpret_cast<const uint8_t*>(found[i].data()), found[i].size());
        // A BSON array is a document whose keys are the decimal positions "0", "1", "2" and so on.
        std::string key = std::to_string(i);
        bson_append_document(&batch, key.c_str(), -1, &document);
    }
    bson_append_array_end(&cursor, &batch);
    // Id 0 tells the driver that nothing is left to fetch, so it sends no getMore, a command this
    // server does not answer.
    BSON_APPEND_INT64(&cursor, "id", 0);
    BSON_APPEND_UTF8(&cursor, "ns", (database + "." + collection).c_str());
    bson_append_document_end(&reply, &cursor);
    return Finish(reply, 1.0);
}

// No cursor outlives its first batch here, so every id is unknown.
std::string KillCursors(const bson_t& command) {
    bson_t reply = BSON_INITIALIZER;
    bson_iter_t field;
    if (bson_iter_init_find(&field, &command, "cursors") && BSON_ITER_HOLDS_ARRAY(&field)) {
        // Copies the whole array of ids from the command under its new name; the other three lists
        // stay empty.
        bson_append_iter(&reply, "cursorsNotFound", -1, &field);
    } else {
        bson_t empty;
        BSON_APPEND_ARRAY_BEGIN(&reply, "cursorsNotFound", &empty);
        bson_append_array_end(&reply, &empty);
    }
    for (const char* key : {"cursorsKilled", "cursorsAlive", "cursorsUnknown"}) {
        bson_t empty;
        BSON_APPEND_ARRAY_BEGIN(&reply, key, &empty);
        bson_append_array_end(&reply, &empty);
    }
    return Finish(reply, 1.0);
}

}  // namespace

Answer AnswerCommand(const Request& request, const SeedStore& store, int64_t connectionId) {
    Answer answer;
    bson_t command;
    bson_iter_t first;
    // Bytes that don't form a BSON document and a document with no fields both end here, with name
    // left empty and faultable false.
    if (!bson_init_static(&command, reinterpret_cast<const uint8_t*>(request.command.data()), request.command.size()) ||
        !bson_iter_init(&first, &command) || !bson_iter_next(&first)) {
        answer.document = CommandError("empty command", 59, "CommandNotFound");
        return answer;
    }
    answer.name = bson_iter_key(&first);
    const std::string& name = answer.name;
    // The old name is matched in any case, as both "isMaster" and "ismaster" are in use; the other
    // names must match exactly.
    if (name == "hello" || strcasecmp(name.c_str(), "ismaster") == 0) {
        answer.document = Hello(command, name != "hello", connectionId);
    } else if (name == "ping") {
        answer.faultable = true;
        answer.document = Ok();
    } else if (name == "endSessions") {
        answer.document = Ok();
    } else if (name == "find") {
        // Set whatever Find returns, so the fault knobs act on its error replies too.
        answer.faultable = true;
        answer.document = Find(command, request.database, store);
    } else if (name == "killCursors") {
        answer.document = KillCursors(command);
    } else {
        answer.document = CommandError("no such command: '" + name + "'", 59, "CommandNotFound");
    }
    return answer;
}

}  // namespace mongo_standin
