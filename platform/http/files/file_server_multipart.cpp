/*
 * Builds the text that surrounds the byte ranges of a multipart/byteranges body. BodyLength adds
 * up the very strings that PartHeader and Closing return, so the length agrees with the body only
 * if the first range alone is written with first set.
 */
#include "platform/http/files/detail/file_server_multipart.h"

#include <random>

namespace platform::http {

std::string RandomBoundary() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string boundary;
    while (boundary.size() < 60) {
        unsigned int bits = random();
        // A 32-bit draw gives eight digits, lowest four bits first, so 60 digits take eight draws
        // and the last gives only four.
        for (int i = 0; i < 8 && boundary.size() < 60; ++i, bits >>= 4) boundary += kHex[bits & 0xF];
    }
    return boundary;
}

MultipartByteRanges::MultipartByteRanges(std::string boundary, std::string partType, int64_t size)
    : boundary_(std::move(boundary)), partType_(std::move(partType)), size_(size) {}

std::string MultipartByteRanges::ContentType() const { return "multipart/byteranges; boundary=" + boundary_; }

std::string MultipartByteRanges::PartHeader(const ByteRange& range, bool first) const {
    return (first ? "--" : "\r\n--") + boundary_ + "\r\nContent-Range: " + range.ContentRange(size_) +
           "\r\nContent-Type: " + partType_ + "\r\n\r\n";
}

std::string MultipartByteRanges::Closing() const { return "\r\n--" + boundary_ + "--\r\n"; }

int64_t MultipartByteRanges::BodyLength(const std::vector<ByteRange>& ranges) const {
    int64_t length = static_cast<int64_t>(Closing().size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        length += static_cast<int64_t>(PartHeader(ranges[i], i == 0).size()) + ranges[i].length;
    }
    return length;
}

}  // namespace platform::http
