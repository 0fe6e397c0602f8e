// A conforming deflate encoder that writes stored blocks (RFC 1951 BTYPE 00):
// archive bytes at copying speed, so a test can push the archive past 4 GiB
// quickly. It plugs into the zip writer's encoder seam.
#pragma once

#include <algorithm>
#include <string>

#include "platform/zip/encoder.h"

namespace zip64_test {

class StoredEncoder : public platform::zip::Encoder {
public:
    platform::Status DeflateWhole(std::string_view input, std::string& output) override {
        return DeflateBlock({}, input, true, output);
    }

    // Stored blocks need no dictionary and always end on a byte boundary.
    platform::Status DeflateBlock(std::string_view, std::string_view input, bool last, std::string& output) override {
        output.clear();
        size_t at = 0;
        do {
            size_t length = std::min<size_t>(input.size() - at, 65535);
            bool final = last && at + length == input.size();
            // BFINAL and BTYPE 00 padded to a byte, then LEN and NLEN.
            output.push_back(final ? 1 : 0);
            output.push_back(static_cast<char>(length & 0xFF));
            output.push_back(static_cast<char>(length >> 8));
            output.push_back(static_cast<char>(~length & 0xFF));
            output.push_back(static_cast<char>((~length >> 8) & 0xFF));
            output.append(input.substr(at, length));
            at += length;
        } while (at < input.size());
        return {};
    }
};

}  // namespace zip64_test
