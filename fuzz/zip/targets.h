// The check behind the converter's fuzz target, shared by the libFuzzer entry
// point and the seed-replay test. A broken invariant traps.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "dodozadi/internal/streaming/logger.h"
#include "dodozadi/internal/streaming/vx_print_zip_writer.h"
#include "tests/dodozadi/internal/streaming/zip_listing.h"

namespace zip_fuzz {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Feeds the stream to a converter with `workers` deflate threads in the
// chunks chosen by step and spread until the first error, as the output
// copier hands it on, then closes it. Write reports what it should and Close
// succeeds. Returns the archive.
inline std::string Convert(std::string_view stream, unsigned step, unsigned spread, int workers) {
    static dodozadi::streaming::Logger* logger = [] {
        int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return new dodozadi::streaming::Logger(devNull, "");
    }();
    platform::io::StringWriter sink;
    auto converter = dodozadi::streaming::NewVxPrintZipWriter(sink, *logger, "base", workers);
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
    return std::move(sink.bytes);
}

// Input: two bytes that choose the chunking, then the print stream. With one
// worker and with four the archives are the same byte for byte, and the
// archive parses with every entry consistent (local header, deflate data,
// descriptor, directory).
inline void VxPrintZipWriter(std::string_view input) {
    if (input.size() < 2) return;
    const unsigned step = static_cast<uint8_t>(input[0]);
    const unsigned spread = static_cast<uint8_t>(input[1]);
    std::string_view stream = input.substr(2);

    const std::string archive = Convert(stream, step, spread, 1);
    Require(Convert(stream, step, spread, 4) == archive);
    auto listing = zip_listing::List(archive);
    Require(listing.error.empty());
    for (const auto& entry : listing.entries) {
        // Every name stays inside the folder the archive is unpacked into
        // (a depot path of dot elements only leaves the base itself).
        Require(entry.name == "base" || entry.name.starts_with("base/"));
        for (size_t start = 0; start <= entry.name.size();) {
            size_t end = std::min(entry.name.find('/', start), entry.name.size());
            std::string_view element = std::string_view(entry.name).substr(start, end - start);
            Require(element != "." && element != "..");
            start = end + 1;
        }
    }
}

}  // namespace zip_fuzz
