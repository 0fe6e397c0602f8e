/*
 * Checks a ZipWriter at three levels: the bytes it emits, the errors it returns and whether
 * outside readers open the result. The tests write into a RecordingSink, which keeps the archive
 * in memory along with the size of each write. Layout tests compare those bytes, or records built
 * directly from an EntryRecord, with hex dumps that FromHex decodes. The reader tests save the
 * recorded bytes to a temporary folder and hand them over with the names and sizes to expect. An
 * archive is complete only after Close, so the tests close it before they compare or save it.
 */
#include "platform/zip/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/zip/records.h"
#include "platform/zip/utf8_flag.h"
#include "tests/platform/zip/recording_sink.h"
#include "tests/platform/zip/zip_readers.h"
#include "tests/support/test_util.h"

namespace platform::zip {
namespace {

using kzr::test::RandomBytes;
using zip_readers::Hex;

// Blanks may stand between byte pairs but not inside one, because the two digits are taken
// together: "0a 14" gives the bytes 10 and 20. A lone last digit is dropped, as the loop needs two
// characters.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ' || hex[i] == '\n') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Leaves the entry open: the next CreateEntry or the archive's Close completes it. A failed ASSERT
// returns from this helper alone, so the calling test carries on.
void Put(ZipWriter& zip, std::string_view name, std::string_view content) {
    auto entry = zip.CreateEntry(name);
    ASSERT_TRUE(entry.has_value()) << entry.error().text;
    auto written = (*entry)->Write(content);
    ASSERT_TRUE(written.ok()) << written.error->text;
    EXPECT_EQ(written.count, content.size());
}

TEST(ZipWriterLayout, EmptyArchiveIsTheEndRecordAlone) {
    RecordingSink sink;
    ZipWriter zip(sink);
    ASSERT_TRUE(zip.Close().has_value());
    // 22 bytes: the signature, four 2-byte counts, the 4-byte directory size and offset, and a
    // zero comment length.
    EXPECT_EQ(sink.bytes, FromHex("504b0506 0000 0000 0000 0000 00000000 00000000 0000"));
}

// A deflated file, a directory and a file whose name needs the UTF-8 flag,
// checked against the record layout byte by byte.
TEST(ZipWriterLayout, SmallArchiveByteByByte) {
    RecordingSink sink;
    ZipWriter zip(sink);
    Put(zip, "a.txt", "hello");
    Put(zip, "d/", "");
    Put(zip, "~", "");
    ASSERT_TRUE(zip.Close().has_value());

    // The offsets add up from the parts: a.txt takes 35 header bytes, 7 of data and 16 of
    // descriptor, so d/ starts at 58; its 32 bytes put ~ at 90, and 31 + 2 + 16 more put the
    // directory at 139. The directory's 51 + 48 + 47 bytes make 146, or 0x92. A changed name or
    // content moves every later offset.
    std::string expected = FromHex(
        // local header a.txt at 0: version 20, flags 8, deflate, no time, zeros, name 5, extra 0
        "504b0304 1400 0800 0800 0000 0000 00000000 00000000 00000000 0500 0000 612e747874"
        // raw deflate of "hello" at level 5, then the data descriptor
        "cb48cdc9c90700"
        "504b0708 86a61036 07000000 05000000"
        // local header d/ at 58: stored, no flags, no descriptor
        "504b0304 1400 0000 0000 0000 0000 00000000 00000000 00000000 0200 0000 642f"
        // local header ~ at 90: flags 8|2048, empty deflate stream, descriptor
        "504b0304 1400 0808 0800 0000 0000 00000000 00000000 00000000 0100 0000 7e"
        "0300"
        "504b0708 00000000 02000000 00000000"
        // central directory at 139
        "504b0102 1400 1400 0800 0800 0000 0000 86a61036 07000000 05000000 0500 0000 0000 0000 0000"
        " 00000000 00000000 612e747874"
        "504b0102 1400 1400 0000 0000 0000 0000 00000000 00000000 00000000 0200 0000 0000 0000 0000"
        " 00000000 3a000000 642f"
        "504b0102 1400 1400 0808 0800 0000 0000 00000000 02000000 00000000 0100 0000 0000 0000 0000"
        " 00000000 5a000000 7e"
        // end record: 3 entries, directory of 146 bytes at 139
        "504b0506 0000 0000 0300 0300 92000000 8b000000 0000");
    // Comparing hex text rather than raw bytes keeps a failure message readable.
    EXPECT_EQ(Hex(sink.bytes), Hex(expected));
}

// The Zip64 forms cannot be reached cheaply through a stream; their records are
// checked here, the streams in the zip64 tests.
TEST(ZipWriterLayout, Zip64Records) {
    // One size is beyond 32 bits, the other is exactly 0xFFFFFFFF. That value is the Zip64 marker
    // itself, so it cannot stand as a real size.
    EntryRecord large{.name = "b",
                      .flags = kFlagDataDescriptor,
                      .method = kMethodDeflate,
                      .crc = 0x11223344,
                      .compressedSize = 0x100000001,
                      .uncompressedSize = 0xFFFFFFFF,
                      .offset = 7};
    // The sizes take 8 bytes each here, compressed first, which makes the descriptor 24 bytes
    // instead of 16.
    EXPECT_EQ(Hex(DataDescriptor(large)), Hex(FromHex("504b0708 44332211 0100000001000000 ffffffff00000000")));
    // The extra field is 28 bytes (0x1c): a 4-byte head and three 8-byte values. They run
    // uncompressed size, compressed size, offset, the reverse of the descriptor's order for the
    // sizes. The offset 7 would fit in 32 bits but is moved there too.
    EXPECT_EQ(Hex(CentralHeader(large)),
              Hex(FromHex("504b0102 1400 2d00 0800 0800 0000 0000 44332211 ffffffff ffffffff 0100 1c00 0000 0000"
                          " 0000 00000000 ffffffff 62"
                          "0100 1800 ffffffff00000000 0100000001000000 0700000000000000")));

    // Only the offset is large: version 20, and all three fields still marked.
    EntryRecord late{.name = "c",
                     .flags = kFlagDataDescriptor,
                     .method = kMethodDeflate,
                     .crc = 1,
                     .compressedSize = 2,
                     .uncompressedSize = 3,
                     .offset = 0xFFFFFFFF};
    EXPECT_EQ(Hex(CentralHeader(late)),
              Hex(FromHex("504b0102 1400 1400 0800 0800 0000 0000 01000000 ffffffff ffffffff 0100 1c00 0000 0000"
                          " 0000 00000000 ffffffff 63"
                          "0100 1800 0300000000000000 0200000000000000 ffffffff00000000")));
    // A descriptor holds no offset, so a large one leaves its sizes at 4 bytes.
    EXPECT_EQ(Hex(DataDescriptor(late)), Hex(FromHex("504b0708 01000000 02000000 03000000")));

    struct Case {
        uint64_t entries, size, offset;
        std::string hex;
    };
    // Once one value reaches its limit, the counts, size and offset are all replaced by markers,
    // even those that would fit, such as a size of 10.
    const std::string zip64Tail = "504b0506 0000 0000 ffff ffff ffffffff ffffffff 0000";
    // 65534 entries still fit, while 65535 equals the 16-bit marker and brings in the Zip64 record
    // and its locator. The locator points just past the directory, at offset + size: 20 + 10 gives
    // 0x1e, and 0xFFFFFFFF + 46 gives 0x10000002d, which needs the 64-bit field.
    const Case cases[] = {
        {65534, 10, 20, "504b0506 0000 0000 feff feff 0a000000 14000000 0000"},
        {65535, 10, 20,
         "504b0606 2c00000000000000 2d00 2d00 00000000 00000000 ffff000000000000 ffff000000000000"
         " 0a00000000000000 1400000000000000 504b0607 00000000 1e00000000000000 01000000" +
             zip64Tail},
        {1, 0xFFFFFFFF, 0,
         "504b0606 2c00000000000000 2d00 2d00 00000000 00000000 0100000000000000 0100000000000000"
         " ffffffff00000000 0000000000000000 504b0607 00000000 ffffffff00000000 01000000" +
             zip64Tail},
        {1, 46, 0xFFFFFFFF,
         "504b0606 2c00000000000000 2d00 2d00 00000000 00000000 0100000000000000 0100000000000000"
         " 2e00000000000000 ffffffff00000000 504b0607 00000000 2d00000001000000 01000000" +
             zip64Tail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(DirectoryEnd(c.entries, c.size, c.offset)), Hex(FromHex(c.hex))) << c.entries;
    }
}

TEST(ZipWriterLayout, Utf8FlagRule) {
    struct Case {
        std::string name;
        bool flag;
    };
    // The flag needs two things: the name is valid UTF-8, and it has a character outside space to
    // "}" or a backslash. The unflagged byte strings are invalid in different ways: a cut-off
    // sequence, an overlong form, a surrogate, a value above U+10FFFF. "~\xFF" shows that invalid
    // bytes win over a character that would otherwise set the flag.
    const Case cases[] = {
        {"depot/main/a.txt", false},
        {"A-Z_0 9(x)|{}", false},
        {"a~b", true},
        {"a\\b", true},
        {"tab\there", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\x7F", true},
        {"caf\xE9", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false},
        {"~\xFF", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag) << Hex(c.name);
}

// Nothing reaches the sink before 4096 bytes are buffered; then only whole
// buffers until Close sends the rest.
TEST(ZipWriterOutput, SinkSeesWholeBuffersUntilClose) {
    RecordingSink sink;
    ZipWriter zip(sink);
    Put(zip, "small", "tiny");
    EXPECT_TRUE(sink.writes.empty());
    // Random bytes hardly shrink under deflate, so this content is sure to fill many buffers.
    Put(zip, "random", RandomBytes(200000, 1));
    ASSERT_FALSE(sink.writes.empty());
    for (size_t size : sink.writes) EXPECT_EQ(size, 4096u);
    ASSERT_TRUE(zip.Close().has_value());
    // The last write is left out because it carries whatever remained at Close and may be shorter.
    for (size_t i = 0; i + 1 < sink.writes.size(); ++i) EXPECT_EQ(sink.writes[i], 4096u);
    EXPECT_LE(sink.writes.back(), 4096u);
}

// Refused calls must not harm the archive: after them it still takes an entry, closes and is read
// back.
TEST(ZipWriterErrors, MisuseIsRefused) {
    RecordingSink sink;
    ZipWriter zip(sink);
    auto directory = zip.CreateEntry("dir/");
    ASSERT_TRUE(directory.has_value());
    // An empty write to a directory succeeds; only actual bytes are refused.
    EXPECT_TRUE((*directory)->Write("").ok());
    auto intoDirectory = (*directory)->Write("x");
    ASSERT_FALSE(intoDirectory.ok());
    EXPECT_EQ(intoDirectory.error->text, "zip: write to directory");

    // The header stores the name length in 16 bits, so 65535 is the longest that fits and 65536
    // would wrap to 0.
    auto tooLong = zip.CreateEntry(std::string(65536, 'n'));
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error().text, "zip: entry name longer than 65535 bytes");
    Put(zip, std::string(65535, 'n'), "longest name");

    ASSERT_TRUE(zip.Close().has_value());
    // The same entry now reports a different error: being closed is checked ahead of being a
    // directory.
    auto afterClose = (*directory)->Write("x");
    ASSERT_FALSE(afterClose.ok());
    EXPECT_EQ(afterClose.error->text, "zip: write to closed entry");
    EXPECT_FALSE(zip.CreateEntry("late").has_value());
    auto second = zip.Close();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text, "zip: writer closed twice");

    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("misuse.zip"), sink.bytes);
    // Only the two accepted entries are listed; 12 is the length of "longest name".
    zip_readers::RunChecks(
        {zip_readers::PythonCheck({{dir.File("misuse.zip"), {{"dir/", 0}, {std::string(65535, 'n'), 12}}}})});
}

// The sink's first error stops the archive: the write that met it and every
// later step, Close included, return it.
TEST(ZipWriterErrors, SinkErrorSticks) {
    RecordingSink sink;
    // The first write goes through and the second fails, so the error arrives with part of the
    // archive already sent.
    sink.failFrom = 2;
    ZipWriter zip(sink);
    auto entry = zip.CreateEntry("random");
    ASSERT_TRUE(entry.has_value());
    // Incompressible content far larger than the 4096-byte buffer makes the error surface in this
    // Write rather than at Close.
    auto written = (*entry)->Write(RandomBytes(200000, 2));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error->text, "sink broke");
    EXPECT_LT(written.count, 200000u);
    EXPECT_EQ((*entry)->Write("more").error->text, "sink broke");
    EXPECT_EQ(zip.CreateEntry("next").error().text, "sink broke");
    EXPECT_EQ(zip.Close().error().text, "sink broke");
    EXPECT_EQ(sink.writes.size(), 1u);
}

// Archives of many shapes, each opened and verified by every reader.
TEST(ZipWriterReaders, ReadersAcceptEveryShape) {
    kzr::test::ScopedTempDir dir;
    std::vector<zip_readers::Archive> archives;
    // Builds one archive in memory, saves it and queues it with its expected entries. If Close
    // fails, the ASSERT leaves only this lambda and the archive is not queued.
    auto write = [&](const std::string& file, const std::function<void(ZipWriter&)>& fill,
                     std::vector<zip_readers::Entry> entries) {
        RecordingSink sink;
        ZipWriter zip(sink);
        fill(zip);
        ASSERT_TRUE(zip.Close().has_value());
        kzr::test::WriteFile(dir.File(file), sink.bytes);
        archives.push_back({dir.File(file), std::move(entries)});
    };

    write("empty.zip", [](ZipWriter&) {}, {});
    write("one-empty-file.zip", [](ZipWriter& zip) { Put(zip, "empty.txt", ""); }, {{"empty.txt", 0}});
    const std::string random = RandomBytes(300000, 3);
    const std::string text = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i) + " of some text\n";
        return s;
    }();
    write("mixed.zip",
          [&](ZipWriter& zip) {
              Put(zip, "src/", "");
              Put(zip, "src/random.bin", random);
              auto entry = zip.CreateEntry("src/text in pieces.txt");
              ASSERT_TRUE(entry.has_value());
              // The pieces do not line up with any buffer size, and substr shortens the last one
              // to what is left.
              for (size_t at = 0; at < text.size(); at += 777) {
                  ASSERT_TRUE((*entry)->Write(std::string_view(text).substr(at, 777)).ok());
              }
              Put(zip, "caf\xC3\xA9 \xE2\x82\xAC~.txt", "utf-8 name");
              // Duplicate names are both kept; the different sizes tell the two entries apart.
              Put(zip, "same", "1");
              Put(zip, "same", "22");
          },
          {{"src/", 0},
           {"src/random.bin", random.size()},
           {"src/text in pieces.txt", text.size()},
           {"caf\xC3\xA9 \xE2\x82\xAC~.txt", 10},
           {"same", 1},
           {"same", 2}});
    // The readers run once over all archives, while dir still holds the files.
    zip_readers::ExpectReadersAccept(archives);
}

}  // namespace
}  // namespace platform::zip
