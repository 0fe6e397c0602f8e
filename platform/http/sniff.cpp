#include "platform/http/sniff.h"

#include <array>
#include <cstdint>

namespace platform::http {

namespace {

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view SkipWhitespace(std::string_view data) {
    size_t i = 0;
    while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
    return data.substr(i);
}

bool IsBinary(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// An HTML tag at the start (after whitespace), any letter case, followed by a
// blank or ">".
bool StartsWithHtmlTag(std::string_view data, std::string_view tag) {
    data = SkipWhitespace(data);
    if (data.size() < tag.size() + 1) return false;
    for (size_t i = 0; i < tag.size(); ++i)
        if (Upper(static_cast<unsigned char>(data[i])) != static_cast<unsigned char>(tag[i])) return false;
    char next = data[tag.size()];
    return next == ' ' || next == '>';
}

struct MaskedSignature {
    std::string_view pattern;
    std::string_view mask;  // empty: exact match
    bool skipWhitespace;
    std::string_view type;
};

bool Matches(std::string_view data, const MaskedSignature& sig) {
    if (sig.skipWhitespace) data = SkipWhitespace(data);
    if (data.size() < sig.pattern.size()) return false;
    for (size_t i = 0; i < sig.pattern.size(); ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        if (!sig.mask.empty()) byte &= static_cast<unsigned char>(sig.mask[i]);
        if (byte != static_cast<unsigned char>(sig.pattern[i])) return false;
    }
    return true;
}

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

// Rows before the MP4 rule, then the rows after it, in table order.
const MaskedSignature kSignaturesBeforeMp4[] = {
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

const MaskedSignature kSignaturesAfterMp4[] = {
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

bool IsMp4(std::string_view data) {
    if (data.size() < 12) return false;
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
    uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (boxSize % 4 != 0 || data.size() < boxSize) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    for (size_t offset = 8; offset < boxSize; offset += 4) {
        if (offset == 12) continue;
        if (data.substr(offset, 3) == "mp4") return true;
    }
    return false;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
    data = data.substr(0, kSniffLength);
    for (auto tag : kHtmlTags)
        if (StartsWithHtmlTag(data, tag)) return "text/html; charset=utf-8";
    for (const auto& sig : kSignaturesBeforeMp4)
        if (Matches(data, sig)) return sig.type;
    if (IsMp4(data)) return "video/mp4";
    for (const auto& sig : kSignaturesAfterMp4)
        if (Matches(data, sig)) return sig.type;
    for (unsigned char c : SkipWhitespace(data))
        if (IsBinary(c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace platform::http
