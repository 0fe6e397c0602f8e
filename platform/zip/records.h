// The byte layout of the zip records this writer emits (APPNOTE): local
// headers, data descriptors, central directory headers and the end records.
#pragma once

#include <cstdint>
#include <string>

namespace platform::zip {

inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;
// Size and offset fields of 4 bytes hold this value when the real one
// is in a Zip64 record; 2-byte counts hold 0xFFFF.
inline constexpr uint64_t kMax32 = 0xFFFFFFFF;
inline constexpr uint64_t kMax16 = 0xFFFF;

// What the central directory must know about one entry.
struct EntryRecord {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = kMethodDeflate;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t offset = 0;  // of the local header

    // Sizes too large for 4 bytes: 8-byte data descriptor, version 4.5.
    bool HasLargeSizes() const { return compressedSize >= kMax32 || uncompressedSize >= kMax32; }
    // The directory header carries the Zip64 extended information field.
    bool HasZip64Extra() const { return HasLargeSizes() || offset >= kMax32; }
};

std::string LocalHeader(const EntryRecord& entry);
std::string DataDescriptor(const EntryRecord& entry);
std::string CentralHeader(const EntryRecord& entry);
// The end of the archive after a directory of `entries` headers taking `size`
// bytes from `offset`: Zip64 end record and locator when a value needs them,
// then the end of central directory record.
std::string DirectoryEnd(uint64_t entries, uint64_t size, uint64_t offset);

}  // namespace platform::zip
