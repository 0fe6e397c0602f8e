/*
 * Turns text into visible, escaped forms, and holds the UTF-8 decoder they rest on. Quote walks
 * the text one character at a time, asks DecodeRune for each sequence outside ASCII and
 * IsPrintable whether it may stand as it is, and writes the rest through AppendHex.
 * AppendEscapingControls works on single bytes instead and decodes nothing; EscapeControls is the
 * same with a string of its own.
 */
#include "platform/log/quote.h"

#include <cstdint>

namespace platform::log {

namespace {

// Code points outside ASCII that are not printed as they are: C1 controls,
// spaces other than U+0020, line and paragraph separators, format characters,
// private use and non-characters. Unassigned code points print as they are.
bool IsPrintable(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range hidden[] = {
        {0x80, 0xa0},     {0xad, 0xad},     {0x600, 0x605},     {0x61c, 0x61c},     {0x6dd, 0x6dd},
        {0x70f, 0x70f},   {0x1680, 0x1680}, {0x180e, 0x180e},   {0x2000, 0x200f},   {0x2028, 0x202f},
        {0x205f, 0x2064}, {0x2066, 0x206f}, {0x3000, 0x3000},   {0xe000, 0xf8ff},   {0xfdd0, 0xfdef},
        {0xfeff, 0xfeff}, {0xfff9, 0xfffb}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f}, {0xf0000, 0x10ffff},
    };
    for (const Range& range : hidden) {
        if (c >= range.first && c <= range.last) return false;
    }
    // The mask drops the lowest bit and everything above bit 15, so 0x1fffe and 0x1ffff both
    // compare equal to 0xfffe.
    return (c & 0xfffe) != 0xfffe;  // U+xFFFE and U+xFFFF of every plane
}

// Writes exactly the given number of digits, highest first, padded with zeros: 0x1b with 2 digits
// shifts by 4, then by 0, and gives "1b". Higher digits that do not fit are left out.
void AppendHex(std::string& out, uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xf]);
}

}  // namespace

// The text must not be empty, since its first byte is read unchecked. rune is set only on success.
size_t DecodeRune(std::string_view text, char32_t& rune) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    // ASCII and continuation bytes as lead give length 0, so callers deal with ASCII before they
    // call.
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || text.size() < length) return 0;
    // Keeps the lead's payload bits: for length 3 the mask is 0x0f. E2 82 AC starts with 0x2,
    // becomes 0x82 after the second byte and 0x20ac after the third.
    char32_t value = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        value = value << 6 | (byte(i) & 0x3f);
    }
    // Indexed by length, the least value that needs that many bytes. C0 80 yields 0, below 0x80,
    // and is refused as overlong, as are surrogates and values past U+10FFFF.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    rune = value;
    return length;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text[0]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (c >= 0x20 && c < 0x7f) {
                        out.push_back(static_cast<char>(c));
                    } else {
                        out += "\\x";
                        AppendHex(out, c, 2);
                    }
            }
            text.remove_prefix(1);
            continue;
        }
        char32_t rune = 0;
        size_t length = DecodeRune(text, rune);
        // A malformed sequence costs one byte, written as \xHH; the bytes after it get a fresh try
        // at decoding.
        if (length == 0) {
            out += "\\x";
            AppendHex(out, c, 2);
            text.remove_prefix(1);
        } else if (IsPrintable(rune)) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            out += rune < 0x10000 ? "\\u" : "\\U";
            AppendHex(out, rune, rune < 0x10000 ? 4 : 8);
            text.remove_prefix(length);
        }
    }
    out.push_back('"');
    return out;
}

void AppendEscapingControls(std::string& out, std::string_view text) {
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        // Bytes from 0x80 up pass here without a UTF-8 check.
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(byte);
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += "\\x"; AppendHex(out, c, 2);
        }
    }
}

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapingControls(out, text);
    return out;
}

}  // namespace platform::log
