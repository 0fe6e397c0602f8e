// The value of one digit in any base up to 36: 0-9, then a-z or A-Z for 10-35.
#pragma once

namespace platform::io {

// -1 for a character that is no digit in any base.
constexpr int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

}  // namespace platform::io
