// Archives past the 4-byte limits, streamed from generated input to a file,
// checked in process and by every reader, then deleted. These take a while
// (several GiB pass through each reader), hence their own test binary.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>

#include "platform/io/io.h"
#include "platform/zip/zip_writer.h"
#include "tests/dodozadi/internal/streaming/zip_listing.h"
#include "tests/platform/zip/stored_encoder.h"
#include "tests/platform/zip/zip_readers.h"
#include "tests/support/test_util.h"

namespace {

using platform::zip::ZipWriter;

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// Writes `size` zero bytes to the entry in 1 MiB pieces.
void PutZeros(platform::io::Writer& entry, uint64_t size) {
    static const std::string zeros(1 << 20, '\0');
    for (uint64_t left = size; left > 0;) {
        size_t n = std::min<uint64_t>(left, zeros.size());
        auto written = entry.Write(std::string_view(zeros).substr(0, n));
        ASSERT_TRUE(written.ok()) << written.error->text;
        left -= n;
    }
}

void Put(ZipWriter& zip, const std::string& name, std::string_view content) {
    auto entry = zip.CreateEntry(name);
    ASSERT_TRUE(entry.has_value()) << entry.error().text;
    ASSERT_TRUE((*entry)->Write(content).ok());
}

// The archive file, mapped for the in-process check.
zip_listing::Listing ListFile(const std::string& path) {
    auto file = platform::io::File::Open(path, O_RDONLY);
    EXPECT_TRUE(file.has_value());
    size_t size = std::filesystem::file_size(path);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, (*file)->Fd(), 0);
    EXPECT_NE(mapped, MAP_FAILED);
    auto listing = zip_listing::List(std::string_view(static_cast<const char*>(mapped), size), false);
    munmap(mapped, size);
    return listing;
}

class Zip64 : public ::testing::Test {
protected:
    // Streams an archive into a file through `fill`.
    std::string Write(const std::string& name, int workers, platform::zip::DeflatePool& pool,
                      const std::function<void(ZipWriter&)>& fill) {
        std::string path = dir_.File(name);
        auto file = platform::io::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_TRUE(file.has_value());
        ZipWriter zip(**file, workers, pool);
        fill(zip);
        auto closed = zip.Close();
        EXPECT_TRUE(closed.has_value()) << closed.error().text;
        EXPECT_TRUE((*file)->Close().has_value());
        return path;
    }

    kzr::test::ScopedTempDir dir_;  // removed with the archives in it
};

// 4 GiB + 1 byte through the real encoder on four workers: 8-byte sizes in
// the data descriptor, version 4.5 and the Zip64 extra in the directory; the
// entry after it is plain. The large entry's content, CRC and descriptor are
// checked in process and by Java's ZipInputStream, which streams through the
// archive; the readers that can pick entries read its sizes from the
// directory and test the entry after it, which spares four more passes of
// 4 GiB each.
TEST_F(Zip64, EntryOfFourGiBPlusOne) {
    std::string path = Write("large-entry.zip", 4, platform::zip::DeflatePool::Shared(), [](ZipWriter& zip) {
        auto entry = zip.CreateEntry("large.bin");
        ASSERT_TRUE(entry.has_value());
        PutZeros(**entry, k4GiB + 1);
        Put(zip, "after.txt", "after");
    });
    auto listing = ListFile(path);
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].size, k4GiB + 1);
    EXPECT_EQ(listing.entries[1].size, 5u);
    zip_readers::ExpectReadersAccept({{path, {{"large.bin", k4GiB + 1}, {"after.txt", 5}}, /*skipLarge=*/true}});
}

// Entries whose local headers start past 4 GiB (a file and a directory), and
// a central directory past 4 GiB: Zip64 extras for the offsets and the Zip64
// end records. The filler before them goes through a stored-block encoder, and
// the readers that can pick entries read only the late ones.
TEST_F(Zip64, EntriesPastFourGiB) {
    platform::zip::DeflatePool storing(1, std::make_unique<zip64_test::StoredEncoder>);
    std::string path = Write("late-entries.zip", 1, storing, [](ZipWriter& zip) {
        auto entry = zip.CreateEntry("filler.bin");
        ASSERT_TRUE(entry.has_value());
        PutZeros(**entry, k4GiB);
        Put(zip, "late/", "");
        Put(zip, "late/after.txt", "after 4 GiB");
    });
    EXPECT_GT(std::filesystem::file_size(path), k4GiB + 100);
    auto listing = ListFile(path);
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_EQ(listing.entries[0].size, k4GiB);
    EXPECT_EQ(listing.entries[2].size, 11u);
    zip_readers::ExpectReadersAccept(
        {{path, {{"filler.bin", k4GiB}, {"late/", 0}, {"late/after.txt", 11}}, /*skipLarge=*/true}});
}

// 65535 entries and more: the count goes into the Zip64 end record.
TEST_F(Zip64, ManyEntries) {
    constexpr int kEntries = 70000;
    std::vector<zip_readers::Entry> expected;
    std::string path = Write("many.zip", 1, platform::zip::DeflatePool::Shared(), [&](ZipWriter& zip) {
        for (int i = 0; i < kEntries; ++i) {
            std::string name = "f" + std::to_string(i);
            Put(zip, name, name);
            expected.push_back({name, name.size()});
        }
    });
    auto listing = ListFile(path);
    ASSERT_EQ(listing.error, "");
    EXPECT_EQ(listing.entries.size(), static_cast<size_t>(kEntries));
    zip_readers::ExpectReadersAccept({{path, expected}});
}

}  // namespace
