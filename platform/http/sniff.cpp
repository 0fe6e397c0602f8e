/*
 * Classifies data by trying rules in a fixed order, where the first one to match decides the type.
 * DetectContentType cuts the input to the sniffing window and tries the HTML tags, the signature
 * rows ahead of MP4, the MP4 box check and the remaining rows. What matches nothing is called
 * binary or plain text by its control bytes. Each signature table has a companion index, built at
 * compile time, that maps the first byte to a bit set of rows worth comparing. Bit numbers are row
 * positions, so table order is also priority.
 */
#include "platform/http/sniff.h"

#include <array>
#include <bit>
#include <cstdint>

namespace platform::http {

namespace {

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Data that is all whitespace gives an empty view, since i then equals the size.
std::string_view SkipWhitespace(std::string_view data) {
    size_t i = 0;
    while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
    return data.substr(i);
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, and so is every byte
// from 0x20 up, so UTF-8 text does not count as binary.
bool IsBinary(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// An HTML tag at the start of the data after its leading whitespace, any
// letter case, followed by a blank or ">".
bool StartsWithHtmlTag(std::string_view data, std::string_view tag) {
    // The extra byte is the one that must follow the tag, so data ending right after "<html" does
    // not match.
    if (data.size() < tag.size() + 1) return false;
    for (size_t i = 0; i < tag.size(); ++i)
        if (Upper(static_cast<unsigned char>(data[i])) != static_cast<unsigned char>(tag[i])) return false;
    char next = data[tag.size()];
    // This keeps short tags from matching longer ones: "<BODY>" fails against "<B" because "O"
    // follows, and matches at its own entry.
    return next == ' ' || next == '>';
}

// The mask, when there is one, must be at least as long as the pattern, as both are read with the
// same index.
struct MaskedSignature {
    std::string_view pattern;
    std::string_view mask;  // empty: exact match
    bool skipWhitespace;
    std::string_view type;
};

// `trimmed` is the data without its leading whitespace.
bool Matches(std::string_view data, std::string_view trimmed, const MaskedSignature& sig) {
    if (sig.skipWhitespace) data = trimmed;
    if (data.size() < sig.pattern.size()) return false;
    for (size_t i = 0; i < sig.pattern.size(); ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        // Only the data is masked, so the pattern must hold zero wherever the mask does. In the
        // RIFF rows this lets the four bytes after "RIFF" take any value.
        if (!sig.mask.empty()) byte &= static_cast<unsigned char>(sig.mask[i]);
        if (byte != static_cast<unsigned char>(sig.pattern[i])) return false;
    }
    return true;
}

using namespace std::string_view_literals;

// Written in upper case because only the data is folded before the comparison. All entries give
// the same type, so their order does not affect the result.
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

// Rows before the MP4 rule, then the rows after it, in table order.
constexpr MaskedSignature kSignaturesBeforeMp4[] = {
    {"<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"},
    {"%PDF-"sv, ""sv, false, "application/pdf"},
    {"%!PS-Adobe-"sv, ""sv, false, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, ""sv, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, ""sv, false, "image/x-icon"},
    {"BM"sv, ""sv, false, "image/bmp"},
    {"GIF87a"sv, ""sv, false, "image/gif"},
    {"GIF89a"sv, ""sv, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, ""sv, false, "image/png"},
    {"\xFF\xD8\xFF"sv, ""sv, false, "image/jpeg"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"},
};

// The sv suffix keeps the zero bytes inside a pattern, which a plain C string conversion would cut
// off. "\x00" and "asm" are separate literals because the "a" would otherwise be read as another
// hex digit of the escape.
constexpr MaskedSignature kSignaturesAfterMp4[] = {
    {"\x1A\x45\xDF\xA3"sv, ""sv, false, "video/webm"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, ""sv, false, "font/ttf"},
    {"OTTO"sv, ""sv, false, "font/otf"},
    {"ttcf"sv, ""sv, false, "font/collection"},
    {"wOFF"sv, ""sv, false, "font/woff"},
    {"wOF2"sv, ""sv, false, "font/woff2"},
    {"\x1F\x8B\x08"sv, ""sv, false, "application/x-gzip"},
    {"PK\x03\x04"sv, ""sv, false, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, ""sv, false, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, false, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     ""sv, false, "application/wasm"},
};

// For each first byte, the rows of a table (bit i for row i) that data
// starting with it may match, so that most data is tried against a row or
// two rather than all of them. A row that skips whitespace is always tried.
template <size_t N>
constexpr std::array<uint32_t, 256> RowsByFirstByte(const MaskedSignature (&rows)[N]) {
    // A row needs its own bit in a uint32_t; shifting 1u by 32 or more would be undefined.
    static_assert(N <= 32);
    std::array<uint32_t, 256> table{};
    for (size_t i = 0; i < N; ++i) {
        const MaskedSignature& row = rows[i];
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned masked = row.mask.empty() ? byte : byte & static_cast<unsigned char>(row.mask[0]);
            // For "R" (0x52) the first table gets bits 11, 18 and 19 for the three RIFF rows, plus
            // bit 0 for the XML row, which skips whitespace. A row whose first mask byte is zero
            // is a candidate for every byte.
            if (row.skipWhitespace || masked == static_cast<unsigned char>(row.pattern[0])) table[byte] |= 1u << i;
        }
    }
    return table;
}

constexpr auto kRowsBeforeMp4 = RowsByFirstByte(kSignaturesBeforeMp4);
constexpr auto kRowsAfterMp4 = RowsByFirstByte(kSignaturesAfterMp4);

// The type of the first of the candidate rows that matches, in table order.
template <size_t N>
std::string_view FirstMatch(const MaskedSignature (&rows)[N], uint32_t candidates, std::string_view data,
                            std::string_view trimmed) {
    // Takes the lowest set bit first and then clears it: candidates 0b1001 tries row 0, then row
    // 3.
    for (; candidates != 0; candidates &= candidates - 1) {
        const MaskedSignature& row = rows[std::countr_zero(candidates)];
        if (Matches(data, trimmed, row)) return row.type;
    }
    // An empty view means no match, so no row may have an empty type.
    return {};
}

bool IsMp4(std::string_view data) {
    // Twelve bytes cover the box size, "ftyp" and the first brand.
    if (data.size() < 12) return false;
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
    uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // The whole box must lie within the data, which keeps the reads below in bounds. As the caller
    // passes at most 512 bytes, a larger box is never recognised.
    if (boxSize % 4 != 0 || data.size() < boxSize) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    for (size_t offset = 8; offset < boxSize; offset += 4) {
        // Bytes 12 to 15 hold the minor version, not a brand. A box of 24 bytes is thus checked at
        // offsets 8, 16 and 20, and three letters are compared so that "mp41" and "mp42" both
        // match.
        if (offset == 12) continue;
        if (data.substr(offset, 3) == "mp4") return true;
    }
    return false;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
    data = data.substr(0, kSniffLength);
    std::string_view trimmed = SkipWhitespace(data);
    // Every tag starts with "<", so other data is spared the tag rows.
    if (trimmed.starts_with('<')) {
        for (auto tag : kHtmlTags)
            if (StartsWithHtmlTag(trimmed, tag)) return "text/html; charset=utf-8";
    }
    // Empty data borrows the rows of byte 0, but Matches rejects them all by length, and the
    // result is plain text. The byte comes from the untrimmed data, as most rows match from its
    // very start.
    auto first = static_cast<unsigned char>(data.empty() ? 0 : data[0]);
    if (auto type = FirstMatch(kSignaturesBeforeMp4, kRowsBeforeMp4[first], data, trimmed); !type.empty()) return type;
    if (IsMp4(data)) return "video/mp4";
    if (auto type = FirstMatch(kSignaturesAfterMp4, kRowsAfterMp4[first], data, trimmed); !type.empty()) return type;
    // Leading whitespace holds no byte that IsBinary accepts, so scanning the trimmed view is
    // enough.
    for (unsigned char c : trimmed)
        if (IsBinary(c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace platform::http
