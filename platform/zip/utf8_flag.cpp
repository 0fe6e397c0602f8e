#include "platform/zip/utf8_flag.h"

#include <cstdint>

namespace platform::zip {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
size_t SequenceLength(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

bool NeedsUtf8Flag(std::string_view name) {
    bool needed = false;
    while (!name.empty()) {
        size_t length = SequenceLength(name);
        if (length == 0) return false;
        uint8_t first = static_cast<uint8_t>(name[0]);
        if (length > 1 || first < 0x20 || first > 0x7D || first == '\\') needed = true;
        name.remove_prefix(length);
    }
    return needed;
}

}  // namespace platform::zip
