// The check behind the converter's fuzz target, shared by the libFuzzer entry
// point and the seed-replay test. A broken invariant traps.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/vx_print_zip_writer.h"
#include "tests/dodozadi/converter/zip_listing.h"

namespace zip_fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

class StringSink : public platform::io::Writer {
public:
    platform::io::IoResult Write(std::string_view data) override {
        bytes.append(data);
        return {data.size(), std::nullopt};
    }
    std::string bytes;
};

// Input: two bytes that choose the chunking, then the print stream. The
// stream goes through the converter in those chunks until the first error,
// as the output copier hands it on, then the converter is closed. Write
// reports what it should, Close succeeds, and the archive parses with every
// entry consistent (local header, deflate data, descriptor, directory).
inline void VxPrintZipWriter(std::string_view input) {
    if (input.size() < 2) return;
    const unsigned step = static_cast<uint8_t>(input[0]);
    const unsigned spread = static_cast<uint8_t>(input[1]);
    std::string_view stream = input.substr(2);

    static dodozadi::streaming::Logger* logger = [] {
        int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return new dodozadi::streaming::Logger(devNull, "");
    }();
    StringSink sink;
    auto converter = dodozadi::streaming::NewVxPrintZipWriter(sink, *logger, "base");
    for (size_t at = 0, k = 0; at < stream.size(); ++k) {
        // step 0: the whole stream at once; otherwise lengths that vary with k.
        size_t length = step == 0 ? stream.size() : 1 + (step * k + spread * (k % 7)) % 300;
        std::string_view chunk = stream.substr(at, length);
        auto written = converter->Write(chunk);
        // Content of a file begun in an earlier chunk that cannot be written reports 0.
        Require(written.count == chunk.size() || (!written.ok() && written.count == 0));
        at += chunk.size();
        if (!written.ok()) break;
    }
    Require(converter->Close().has_value());

    auto listing = zip_listing::List(sink.bytes);
    Require(listing.error.empty());
    for (const auto& entry : listing.entries) Require(entry.name.starts_with("base/"));
}

}  // namespace zip_fuzz
