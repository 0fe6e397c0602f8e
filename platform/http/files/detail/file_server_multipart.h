// Framing of a multipart/byteranges body (RFC 9110): the text around each
// range's bytes, known before sending so Content-Length can be exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/files/detail/byte_ranges.h"

namespace platform::http {

// 60 random hexadecimal digits.
std::string RandomBoundary();

class MultipartByteRanges {
public:
    MultipartByteRanges(std::string boundary, std::string partType, int64_t size);

    // "multipart/byteranges; boundary=<boundary>".
    std::string ContentType() const;
    // The delimiter and headers that go before the part's bytes.
    std::string PartHeader(const ByteRange& range, bool first) const;
    std::string Closing() const;
    // The exact length of the whole body for these ranges.
    int64_t BodyLength(const std::vector<ByteRange>& ranges) const;

private:
    std::string boundary_;
    std::string partType_;
    int64_t size_;
};

}  // namespace platform::http
