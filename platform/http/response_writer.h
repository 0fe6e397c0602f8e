// What a handler writes its answer through. Rules: the status is written once
// and fixes the headers; a body write before any status writes 200; a declared
// Content-Length binds the body; without a Content-Type the type is sniffed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/header.h"
#include "platform/io/io.h"

namespace platform::http {

class ResponseWriter : public io::Writer {
public:
    // The header map; changes after the status is written are not sent.
    virtual http::Header& Header() = 0;
    // A second call is dropped with "http: superfluous response.WriteHeader call".
    virtual void WriteHeader(int status) = 0;
    // Writes body bytes (fails whole with "http: wrote more than the declared
    // Content-Length" when they would pass a declared length; fails for good
    // once the connection is broken).
    io::IoResult Write(std::string_view data) override = 0;
    // Sends the status, headers and everything buffered now.
    virtual void Flush() = 0;
    // Writes data as chunks of at most chunkSize bytes, each flushed: the
    // bytes on the wire are those of a Write and a Flush of each in turn, but
    // chunks ready together may leave in one send. Stops at the first failure.
    // When the client takes only part of the last send now, a short rest may
    // be kept to go before any later bytes: a streaming caller writes again,
    // calls AwaitRoom or finishes before it waits on anything else.
    virtual io::IoResult WriteFlushed(std::string_view data, size_t chunkSize) {
        for (size_t done = 0; done < data.size();) {
            std::string_view chunk = data.substr(done, chunkSize);
            io::IoResult written = Write(chunk);
            if (!written.ok()) return {done + written.count, written.error};
            Flush();
            done += chunk.size();
        }
        return {data.size(), std::nullopt};
    }
    // Ends the answer now, as the server would once the handler returns: what
    // is buffered and the end of the body go out, so the answer is whole on the
    // wire before the handler's last bookkeeping (after which the process may
    // exit). Later writes fail with "http: response already finished".
    virtual void Finish() {}
};

}  // namespace platform::http
