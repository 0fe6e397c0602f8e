#include "platform/zip/records.h"

namespace platform::zip {
namespace {

constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kZip64ExtraDataSize = 24;

// Appends little-endian fields.
class Bytes {
public:
    Bytes& U16(uint64_t v) { return Put(v, 2); }
    Bytes& U32(uint64_t v) { return Put(v, 4); }
    Bytes& U64(uint64_t v) { return Put(v, 8); }
    Bytes& Raw(const std::string& s) {
        out_ += s;
        return *this;
    }
    std::string Take() { return std::move(out_); }

private:
    Bytes& Put(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string out_;
};

}  // namespace

std::string LocalHeader(const EntryRecord& entry) {
    return Bytes()
        .U32(0x04034b50)
        .U16(kVersion20)
        .U16(entry.flags)
        .U16(entry.method)
        .U16(0)
        .U16(0)  // modification time and date: none
        .U32(0)
        .U32(0)
        .U32(0)  // CRC and sizes: in the data descriptor
        .U16(entry.name.size())
        .U16(0)
        .Raw(entry.name)
        .Take();
}

std::string DataDescriptor(const EntryRecord& entry) {
    Bytes bytes;
    bytes.U32(0x08074b50).U32(entry.crc);
    if (entry.HasLargeSizes()) {
        bytes.U64(entry.compressedSize).U64(entry.uncompressedSize);
    } else {
        bytes.U32(entry.compressedSize).U32(entry.uncompressedSize);
    }
    return bytes.Take();
}

std::string CentralHeader(const EntryRecord& entry) {
    bool zip64 = entry.HasZip64Extra();
    Bytes bytes;
    bytes.U32(0x02014b50)
        .U16(kVersion20)  // made by: MS-DOS host, 2.0
        .U16(entry.HasLargeSizes() ? kVersion45 : kVersion20)
        .U16(entry.flags)
        .U16(entry.method)
        .U16(0)
        .U16(0)
        .U32(entry.crc);
    // Every field that the Zip64 extra carries is marked in the header, the
    // offset included even when it would fit: readers that take the extra's
    // values in the order of the marked fields then read it right.
    if (zip64) {
        bytes.U32(kMax32).U32(kMax32);
    } else {
        bytes.U32(entry.compressedSize).U32(entry.uncompressedSize);
    }
    bytes.U16(entry.name.size())
        .U16(zip64 ? 4 + kZip64ExtraDataSize : 0)
        .U16(0)  // comment length
        .U16(0)  // disk number start
        .U16(0)  // internal attributes
        .U32(0)  // external attributes
        .U32(zip64 ? kMax32 : entry.offset)
        .Raw(entry.name);
    if (zip64) {
        bytes.U16(kZip64ExtraId)
            .U16(kZip64ExtraDataSize)
            .U64(entry.uncompressedSize)
            .U64(entry.compressedSize)
            .U64(entry.offset);
    }
    return bytes.Take();
}

std::string DirectoryEnd(uint64_t entries, uint64_t size, uint64_t offset) {
    Bytes bytes;
    bool zip64 = entries >= kMax16 || size >= kMax32 || offset >= kMax32;
    if (zip64) {
        uint64_t zip64EndOffset = offset + size;
        bytes.U32(0x06064b50)
            .U64(44)  // size of the rest of the record
            .U16(kVersion45)
            .U16(kVersion45)
            .U32(0)
            .U32(0)
            .U64(entries)
            .U64(entries)
            .U64(size)
            .U64(offset);
        bytes.U32(0x07064b50).U32(0).U64(zip64EndOffset).U32(1);
        entries = kMax16;
        size = kMax32;
        offset = kMax32;
    }
    return bytes.U32(0x06054b50).U16(0).U16(0).U16(entries).U16(entries).U32(size).U32(offset).U16(0).Take();
}

}  // namespace platform::zip
