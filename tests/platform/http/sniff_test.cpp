/*
 * Checks content sniffing with one table of samples: each row holds the first bytes of some
 * content and the type that must be reported for them. The rows cover text and markup, marks of
 * fixed bytes at the start, patterns with free bytes in the middle, and the fallback, which is
 * plain text or, if binary bytes occur, application/octet-stream. Leading blanks are skipped for
 * markup but not for the fixed marks.
 */
#include "platform/http/sniff.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using namespace std::string_literals;

struct SniffCase {
    // A std::string and not a C string, because many samples contain zero bytes.
    std::string data;
    std::string type;
};

TEST(DetectContentType, FollowsTheTableRowByRow) {
    // The s suffix keeps zero bytes that would otherwise end the sample. Some literals are split
    // because a hex escape takes in all hex digits that follow: "\x10AIFF" would read A and F as
    // part of the number. The two "ftyp" samples are both 24 bytes (0x18) long and differ in their
    // brands; only the one with "mp4" brands counts as video/mp4.
    const SniffCase cases[] = {
        {"", "text/plain; charset=utf-8"},
        {"Hello, world", "text/plain; charset=utf-8"},
        {" \t\n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
        {"<HtMl><body>", "text/html; charset=utf-8"},
        {"<a href=x>", "text/html; charset=utf-8"},
        {"<p>", "text/html; charset=utf-8"},
        {"<!-- c -->", "text/html; charset=utf-8"},
        {"<htmlx>", "text/plain; charset=utf-8"},  // a tag must end in a blank or ">"
        {"<p", "text/plain; charset=utf-8"},
        {"\n<?xml version", "text/xml; charset=utf-8"},
        {"%PDF-1.4", "application/pdf"},
        {" %PDF-1.4", "text/plain; charset=utf-8"},  // exact rows skip no whitespace
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
        {"\x00\x00\x01\x00\x01"s, "image/x-icon"},
        {"\x00\x00\x02\x00\x01"s, "image/x-icon"},
        {"BM\x01\x02", "image/bmp"},
        {"GIF87a...", "image/gif"},
        {"GIF89a...", "image/gif"},
        {"RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
        {"\x89PNG\r\n\x1A\n\x00"s, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"FORM\x00\x00\x00\x10"
         "AIFF"s,
         "audio/aiff"},
        {"ID3\x04", "audio/mpeg"},
        {"OggS\x00\x02"s, "application/ogg"},
        {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
        {"RIFF\x00\x00\x00\x00"
         "AVI LIST"s,
         "video/avi"},
        {"RIFF\x00\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"\x00\x00\x00\x18"
         "ftypmp42\x00\x00\x00\x00"
         "isommp41"s,
         "video/mp4"},
        {"\x00\x00\x00\x18"
         "ftypisom\x00\x00\x00\x00"
         "isomiso2"s,
         "application/octet-stream"},
        {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
        {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
        {std::string(34, 'x') + "LP", "application/vnd.ms-fontobject"},  // any first 34 bytes
        {"\x00\x01\x00\x00\x00"s, "font/ttf"},
        {"OTTO\x00"s, "font/otf"},
        {"ttcf\x00"s, "font/collection"},
        {"wOFF\x00"s, "font/woff"},
        {"wOF2\x00"s, "font/woff2"},
        {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"PK\x03\x04\x14"s, "application/zip"},
        {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\x01\x00\xCF"s, "application/x-rar-compressed"},
        {"\x00"
         "asm\x01\x00\x00\x00"s,
         "application/wasm"},
        {"text\x01"
         "binary"s,
         "application/octet-stream"},
        {"text\x1B[0m escape", "text/plain; charset=utf-8"},            // ESC is not binary
        {std::string(512, 'a') + '\x00', "text/plain; charset=utf-8"},  // past the first 512 bytes
    };
    // PrintToString escapes unprintable bytes, so a failing row can be recognised in the output.
    for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << testing::PrintToString(c.data);
}

}  // namespace
}  // namespace platform::http
