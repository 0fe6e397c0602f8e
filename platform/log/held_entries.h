// Short log entries held back and written together. An event loop holds the
// entries its thread makes while it serves a batch of requests and writes
// them, in as few writes as will keep them whole, before it sends the batch's
// answers: a line still reaches its file before the answer it tells of, at a
// fraction of the system calls. Entries of several loggers keep their order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

class LineLogger;

class HeldEntries {
public:
    HeldEntries() = default;
    ~HeldEntries() { Flush(); }
    HeldEntries(const HeldEntries&) = delete;
    HeldEntries& operator=(const HeldEntries&) = delete;

    // Writes every held entry.
    void Flush();

private:
    friend class LineLogger;
    // The calling thread's, or nullptr.
    static HeldEntries* OfCaller();
    // Keeps logger's entry for text; false, keeping nothing, when it is too
    // long to be written whole with others.
    bool Hold(LineLogger& logger, std::string_view text);
    void FlushLocked();

    struct Entry {
        LineLogger* logger;
        uint32_t end;  // in bytes_
    };
    // Also taken by a thread that still holds here for a moment after the
    // loop was handed on (it finds out when its handler returns).
    std::mutex mutex_;
    std::string bytes_;
    std::vector<Entry> entries_;
};

// Short entries of the calling thread go to entries (nullptr: written at once).
void HoldEntriesIn(HeldEntries* entries);
// Writes what the calling thread holds, if anything; before anything that
// others may see after the entries (an answer sent, a child started).
void FlushHeldEntries();

}  // namespace platform::log
