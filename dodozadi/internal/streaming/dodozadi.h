// The stream pump: copies one input into one HTTP response in chunks of at
// most 4096 bytes, flushing each, and answers 404 for an input with nothing
// in it and 500 for an input that fails.
#pragma once

#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/wait_group.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"
#include "platform/io/io.h"

namespace dodozadi::streaming {

// What the pump reads from: a local file or the read end of an in-memory pipe.
using inputStream = platform::io::ReadCloser;

class Dodozadi {
public:
    static constexpr size_t kChunkSize = 4096;

    platform::http::ResponseWriter& Out;
    inputStream& In;
    // The owner adds one before Stream starts; the pump marks it done at its end.
    waitGroup& Routines;
    // Only named in log entries.
    const platform::http::Request& Request;
    streaming::Logger& Logger;

    // Runs the pump to its end; the only writer of Out meanwhile.
    void Stream();

private:
    void closeStreaming();
};

}  // namespace dodozadi::streaming
