// One piece of deflate work cut from an entry's content, and what comes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/io/error.h"
#include "platform/zip/encoder.h"
#include "platform/zip/records.h"

namespace platform::zip {

struct DeflateJob {
    enum class Kind {
        None,   // a directory entry: nothing to deflate, only its header goes out
        Whole,  // all of a small entry's content
        Block,  // one block of a larger entry
    };

    // Set when the job is cut.
    Kind kind = Kind::None;
    EntryRecord* entry = nullptr;  // what the directory will say of the entry
    bool first = false;            // the entry's local header goes out before this job
    bool last = false;             // the entry's data descriptor goes out after it
    std::string dictionary;        // Block: the previous block's last bytes
    std::string input;

    // Set by Run, which lets the input and the dictionary go: a done job
    // that waits for a slow sink holds its output alone.
    std::string output;
    size_t inputSize = 0;
    uint32_t crc = 0;  // of input
    Status status;

    void Run(Encoder& encoder);
};

}  // namespace platform::zip
