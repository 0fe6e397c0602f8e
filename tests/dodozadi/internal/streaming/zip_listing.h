// A small zip reader for checking archives in process: it walks the central
// directory (Zip64 records included), follows each entry to its local header
// and data descriptor, inflates the content and checks CRC and sizes.
// Header-only so that the converter's fuzz target can use it too.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip_listing {

// size is counted while inflating, so it is set even when the content is not kept. A stored entry
// leaves it at 0.
struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint64_t size = 0;
    std::string content;  // when kept
};

// After a failure, entries still holds those that passed before the faulty one, so check error
// before relying on the list.
struct Listing {
    std::vector<Entry> entries;
    std::string error;  // empty when the archive is consistent
};

namespace detail {

// Little-endian, built from the highest byte down: 50 4b 05 06 reads as 0x06054b50. The range is
// not checked here, so callers compare the offset with the archive's bounds first. Width is at
// most 8.
inline uint64_t Read(std::string_view bytes, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// consumed is how List finds the data descriptor, which follows directly after the compressed
// bytes.
struct Inflated {
    uint64_t size = 0;
    uint32_t crc = 0;
    size_t consumed = 0;  // compressed bytes
};

// Inflates one raw deflate stream from the start of data, keeping the
// content in `content` when it is given.
inline std::optional<Inflated> Inflate(std::string_view data, std::string* content) {
    z_stream stream{};
    // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    Inflated result;
    char chunk[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    int rc = Z_OK;
    size_t fed = 0;
    while (rc == Z_OK) {
        // Refilled only once the last slice is used up. next_in is not reset, because zlib has
        // advanced it to the start of the next slice.
        if (stream.avail_in == 0) {
            // zlib counts input in unsigned int: feed it in slices.
            size_t slice = std::min<size_t>(data.size() - fed, 1u << 30);
            stream.avail_in = static_cast<uInt>(slice);
            fed += slice;
        }
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        size_t produced = sizeof chunk - stream.avail_out;
        result.size += produced;
        result.crc = crc32_z(result.crc, reinterpret_cast<const Bytef*>(chunk), produced);
        if (content) content->append(chunk, produced);
        // Z_BUF_ERROR only says that this call could make no progress. With input left to feed the
        // loop goes on; with none left it ends, and the truncated stream yields nullopt below.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed < data.size()) rc = Z_OK;
    }
    // data may run on past the stream, so the unread rest is taken off: 100 bytes fed with 40
    // unread means 60 consumed.
    result.consumed = fed - stream.avail_in;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) return std::nullopt;
    return result;
}

}  // namespace detail

// keepContent false: the content is checked but not kept (for very large entries).
inline Listing List(std::string_view zip, bool keepContent = true) {
    using detail::Read;
    Listing listing;
    // Returns a copy of the listing as it stands, with the entries gathered so far.
    auto fail = [&listing](std::string why) {
        listing.error = std::move(why);
        return listing;
    };
    // The end record must be the last 22 bytes, so an archive comment is refused. An empty archive
    // is just this record: count, size and offset are all 0 and every later check holds.
    if (zip.size() < 22 || Read(zip, zip.size() - 22, 4) != 0x06054b50) return fail("no end record at the end");
    size_t end = zip.size() - 22;
    uint64_t count = Read(zip, end + 10, 2);
    uint64_t directorySize = Read(zip, end + 12, 4);
    uint64_t directoryOffset = Read(zip, end + 16, 4);
    // A field of all ones means the real value is in the Zip64 end record. Backwards from the end
    // record come a 20-byte locator and the 56-byte record, with no gap allowed between them.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        if (end < 20 + 56 || Read(zip, end - 20, 4) != 0x07064b50) return fail("no Zip64 locator");
        uint64_t record = Read(zip, end - 20 + 8, 8);
        if (record + 56 != end - 20 || Read(zip, record, 4) != 0x06064b50) return fail("bad Zip64 end record");
        count = Read(zip, record + 32, 8);
        directorySize = Read(zip, record + 40, 8);
        directoryOffset = Read(zip, record + 48, 8);
        // The directory now has to end where the Zip64 record starts, so the checks below measure
        // against that.
        end = record;
    }
    if (directoryOffset + directorySize != end) return fail("directory does not end at the end records");

    size_t at = directoryOffset;
    uint64_t expectedLocal = 0;  // entries follow one another from the start
    for (uint64_t i = 0; i < count; ++i) {
        if (at + 46 > end || Read(zip, at, 4) != 0x02014b50) return fail("bad central header");
        Entry entry;
        entry.flags = Read(zip, at + 8, 2);
        entry.method = Read(zip, at + 10, 2);
        uint32_t crc = Read(zip, at + 16, 4);
        uint64_t compressed = Read(zip, at + 20, 4);
        uint64_t uncompressed = Read(zip, at + 24, 4);
        size_t nameLength = Read(zip, at + 28, 2);
        size_t extraLength = Read(zip, at + 30, 2);
        uint64_t offset = Read(zip, at + 42, 4);
        if (at + 46 + nameLength + extraLength > end) return fail("central header past the directory");
        entry.name = std::string(zip.substr(at + 46, nameLength));
        if (extraLength != 0) {
            size_t extra = at + 46 + nameLength;
            // Exactly one Zip64 field is accepted: a 4-byte header with id 1 and length 24, then
            // three 8-byte values, 28 bytes in all.
            if (extraLength != 28 || Read(zip, extra, 2) != 1 || Read(zip, extra + 2, 2) != 24)
                return fail("bad extra");
            if (compressed != 0xFFFFFFFF || uncompressed != 0xFFFFFFFF || offset != 0xFFFFFFFF) {
                return fail("Zip64 extra with unmarked fields");
            }
            // The Zip64 field puts the uncompressed size first, the reverse of the central header.
            uncompressed = Read(zip, extra + 4, 8);
            compressed = Read(zip, extra + 12, 8);
            offset = Read(zip, extra + 20, 8);
        }
        at += 46 + nameLength + extraLength;

        // Each entry must start where the one before it ended, which rules out gaps, overlaps and
        // a directory in another order.
        if (offset != expectedLocal || offset + 30 > directoryOffset || Read(zip, offset, 4) != 0x04034b50) {
            return fail("bad local header offset for " + entry.name);
        }
        // The local extra length must be 0, even for Zip64 entries, so the data starts right after
        // the name.
        if (Read(zip, offset + 6, 2) != entry.flags || Read(zip, offset + 8, 2) != entry.method ||
            Read(zip, offset + 26, 2) != nameLength || Read(zip, offset + 28, 2) != 0 ||
            zip.substr(offset + 30, nameLength) != entry.name) {
            return fail("local header disagrees with the directory for " + entry.name);
        }
        size_t data = offset + 30 + nameLength;
        // A stored entry passes only when it is empty and has no data descriptor (flag 8), so the
        // next local header follows its name directly. Any other method is inflated as deflate.
        if (entry.method == 0) {
            if (compressed != 0 || uncompressed != 0 || crc != 0 || (entry.flags & 8))
                return fail("bad directory entry");
            expectedLocal = data;
        } else {
            // The slice runs up to the directory rather than for the stated compressed size; the
            // stream itself shows where it ends, and that is compared with the directory below.
            auto inflated =
                detail::Inflate(zip.substr(data, directoryOffset - data), keepContent ? &entry.content : nullptr);
            if (!inflated) return fail("bad deflate data for " + entry.name);
            entry.size = inflated->size;
            // The sizes decide the descriptor's width, not the presence of the extra: an entry
            // that needs Zip64 only for its offset keeps the 16-byte form. Signature and CRC take
            // 8 bytes, then two sizes of 4 or 8 bytes each.
            bool large = compressed >= 0xFFFFFFFF || uncompressed >= 0xFFFFFFFF;
            size_t descriptor = data + inflated->consumed;
            size_t descriptorSize = large ? 24 : 16;
            if (descriptor + descriptorSize > directoryOffset || Read(zip, descriptor, 4) != 0x08074b50 ||
                Read(zip, descriptor + 4, 4) != crc || Read(zip, descriptor + 8, large ? 8 : 4) != compressed ||
                Read(zip, descriptor + (large ? 16 : 12), large ? 8 : 4) != uncompressed) {
                return fail("data descriptor disagrees with the directory for " + entry.name);
            }
            // The descriptor already agrees with the directory; this compares both with what was
            // really inflated.
            if (inflated->consumed != compressed || inflated->size != uncompressed || inflated->crc != crc) {
                return fail("sizes or CRC wrong for " + entry.name);
            }
            expectedLocal = descriptor + descriptorSize;
        }
        listing.entries.push_back(std::move(entry));
    }
    // Catches a count too low for the directory, which would leave headers unread.
    if (at != end) return fail("directory size disagrees with its headers");
    if (expectedLocal != directoryOffset) return fail("bytes between the last entry and the directory");
    return listing;
}

}  // namespace zip_listing
