#include "dodozadi/internal/streaming/vx_print_zip_writer.h"

#include <gtest/gtest.h>

#include "tests/dodozadi/internal/streaming/zip_listing.h"
#include "tests/platform/zip/zip_readers.h"
#include "tests/support/dodozadi/log_capture.h"
#include "tests/support/print_block.h"
#include "tests/support/test_util.h"

namespace dodozadi::streaming {
namespace {

using kzr::test::PrintBlock;
using kzr::test::RandomBytes;

// Keeps the archive; can be told to fail every write from some byte count on.
class ArchiveSink : public platform::io::Writer {
public:
    platform::io::IoResult Write(std::string_view data) override {
        if (bytes.size() + data.size() > failBeyond) return {0, platform::Error("connection gone")};
        bytes.append(data);
        return {data.size(), std::nullopt};
    }
    std::string bytes;
    size_t failBeyond = SIZE_MAX;
};

struct Converted {
    std::string archive;
    std::vector<std::string> log;
    std::vector<std::string> errors;  // one per failed Write or Close, in order
};

// Feeds the stream cut at the given offsets, then closes.
Converted Convert(std::string_view stream, const std::vector<size_t>& cuts, const std::string& base = "snap",
                  int workers = 1) {
    ArchiveSink sink;
    testing::LogCapture log;
    Converted result;
    {
        auto converter = NewVxPrintZipWriter(sink, log.CapturingLogger(), base, workers);
        size_t from = 0;
        std::vector<size_t> ends = cuts;
        ends.push_back(stream.size());
        for (size_t to : ends) {
            auto written = converter->Write(stream.substr(from, to - from));
            EXPECT_EQ(written.count, to - from);
            if (!written.ok()) result.errors.push_back(written.error->text);
            from = to;
        }
        if (auto closed = converter->Close(); !closed) result.errors.push_back(closed.error().text);
    }
    result.archive = sink.bytes;
    result.log = log.Entries();
    return result;
}

std::vector<std::pair<std::string, std::string>> Entries(const std::string& archive) {
    auto listing = zip_listing::List(archive);
    EXPECT_EQ(listing.error, "");
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& entry : listing.entries) entries.emplace_back(entry.name, entry.content);
    return entries;
}

using EntryList = std::vector<std::pair<std::string, std::string>>;

// The worked example: A names //depot/a.txt with 10 bytes, B //depot/b.txt with 2.
TEST(VxPrintZipWriter, WorkedExample) {
    const std::string a = PrintBlock("//depot/a.txt", 10), b = PrintBlock("//depot/b.txt", 2);
    const std::string stream = a + "0123456789" + b + "xy" + "\n";
    const size_t chunk1 = a.size() + 4, chunk2 = chunk1 + 3, chunk3 = chunk2 + 3 + 7;
    Converted converted = Convert(stream, {chunk1, chunk2, chunk3});
    EXPECT_TRUE(converted.errors.empty());
    EXPECT_TRUE(converted.log.empty());
    EXPECT_EQ(Entries(converted.archive), (EntryList{{"snap/depot/a.txt", "0123456789"}, {"snap/depot/b.txt", "xy"}}));

    // A block without fileSize first, and everything in one write: the same archive.
    const std::string withLabel = "... depotFile //depot/label\n... action none\n\n" + stream;
    EXPECT_EQ(Convert(withLabel, {}).archive, converted.archive);
    // A chunk that ends between the two LF bytes closing A.
    EXPECT_EQ(Convert(stream, {a.size() - 1}).archive, converted.archive);
}

// Any cut of the stream, one or many, gives the same archive byte for byte.
TEST(VxPrintZipWriter, EveryCutGivesTheSameArchive) {
    const std::string stream = "... depotFile //depot/dir/notes\n\n" +  // no fileSize: no entry
                               PrintBlock("//depot/main/a b.txt", 13) + "line\n\nblank\n\n" +
                               PrintBlock("//depot/empty", 0) +
                               "... depotFile //depot/caf\xC3\xA9~.c\r\n... fileSize 007\r\n\n" + "int x;\n" +
                               "... depotFile //depot//x\n... fileSize 3\n... fileSize 1\n\n" + "z";
    const EntryList expected = {{"snap/depot/main/a b.txt", "line\n\nblank\n\n"},
                                {"snap/depot/empty", ""},
                                {"snap/depot/caf\xC3\xA9~.c", "int x;\n"},
                                {"snap/depot//x", "z"}};
    const Converted whole = Convert(stream, {});
    EXPECT_TRUE(whole.errors.empty());
    EXPECT_TRUE(whole.log.empty());
    EXPECT_EQ(Entries(whole.archive), expected);
    auto listing = zip_listing::List(whole.archive);
    ASSERT_EQ(listing.entries.size(), 4u);
    EXPECT_EQ(listing.entries[0].flags, 8);
    EXPECT_EQ(listing.entries[2].flags, 8 | 2048);

    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        EXPECT_EQ(Convert(stream, {cut}).archive, whole.archive) << "cut at " << cut;
    }
    std::vector<size_t> everyByte;
    for (size_t at = 1; at < stream.size(); ++at) everyByte.push_back(at);
    EXPECT_EQ(Convert(stream, everyByte).archive, whole.archive);

    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("stream.zip"), whole.archive);
    std::vector<zip_readers::Entry> names;
    for (const auto& [name, content] : expected) names.push_back({name, content.size()});
    zip_readers::ExpectReadersAccept({{dir.File("stream.zip"), names}});
}

// Files above and below the size deflated whole, one cut short by the end of
// the print: the archive is the same byte for byte for 1, 2 and 4 workers and
// any chunking, and the header errors log the same lines.
TEST(VxPrintZipWriter, AnyNumberOfWorkersGivesTheSameArchive) {
    std::string text;
    for (int i = 0; text.size() < 700000; ++i)
        text += "int value" + std::to_string(i % 300) + " = " + std::to_string(i) + ";\n";
    const std::string noise = RandomBytes(200000, 7);
    const std::string files = PrintBlock("//depot/small.c", 3000) + text.substr(0, 3000) +
                              PrintBlock("//depot/whole.c", 131072) + text.substr(0, 131072) +
                              PrintBlock("//depot/large.c", 600000) + text.substr(0, 600000) +
                              PrintBlock("//depot/noise.bin", noise.size()) + noise + PrintBlock("//depot/empty", 0);
    const std::string stream = files + PrintBlock("//depot/cut.c", 400000) + text.substr(100, 250000);
    const Converted reference = Convert(stream, {});
    EXPECT_TRUE(reference.errors.empty());
    EXPECT_EQ(Entries(reference.archive), (EntryList{{"snap/depot/small.c", text.substr(0, 3000)},
                                                     {"snap/depot/whole.c", text.substr(0, 131072)},
                                                     {"snap/depot/large.c", text.substr(0, 600000)},
                                                     {"snap/depot/noise.bin", noise},
                                                     {"snap/depot/empty", ""},
                                                     {"snap/depot/cut.c", text.substr(100, 250000)}}));
    for (int workers : {1, 2, 4}) {
        for (size_t piece : {size_t{32768}, size_t{777}}) {
            std::vector<size_t> cuts;
            for (size_t at = piece; at < stream.size(); at += piece) cuts.push_back(at);
            EXPECT_TRUE(Convert(stream, cuts, "snap", workers).archive == reference.archive)
                << workers << " workers, pieces of " << piece;
        }
    }

    // A header error after large files still in flight: the same archive of
    // what came before, the same log lines.
    const std::string failing = files + "... fileSize x\n\n";
    const Converted one = Convert(failing, {}, "snap", 1);
    ASSERT_EQ(one.errors.size(), 1u);
    for (int workers : {2, 4}) {
        const Converted many = Convert(failing, {}, "snap", workers);
        EXPECT_TRUE(many.archive == one.archive) << workers;
        EXPECT_EQ(many.log, one.log) << workers;
        EXPECT_EQ(many.errors, one.errors) << workers;
    }
}

// A block that arrives in many pieces is found once its empty line is complete,
// also when the pair of LF bytes is split between two writes.
TEST(VxPrintZipWriter, LongBlockInSmallPieces) {
    std::string block;
    for (int i = 0; i < 5000; ++i) block += "... attr" + std::to_string(i) + " value " + std::to_string(i) + "\n";
    block += "... depotFile //depot/long\n... fileSize 4\n\n";
    const std::string stream = block + "data" + PrintBlock("//depot/next", 1) + "!";
    std::vector<size_t> cuts;
    for (size_t at = 97; at < stream.size(); at += 97) cuts.push_back(at);
    cuts.push_back(block.size() - 1);
    std::sort(cuts.begin(), cuts.end());
    Converted converted = Convert(stream, cuts);
    EXPECT_TRUE(converted.errors.empty());
    EXPECT_EQ(Entries(converted.archive), (EntryList{{"snap/depot/long", "data"}, {"snap/depot/next", "!"}}));
}

TEST(VxPrintZipWriter, HeaderErrorsAreLoggedWithTheBlock) {
    struct Case {
        std::string block;
        std::string error;
    };
    const std::string path = "... depotFile //d/f\n";
    const Case cases[] = {
        {path + "... fileSize 12a\n\n", "File size is not a number: 12a - parsing \"12a\": invalid syntax"},
        {path + "... fileSize -1\n\n", "File size is not a number: -1 - parsing \"-1\": invalid syntax"},
        {path + "... fileSize +5\n\n", "File size is not a number: +5 - parsing \"+5\": invalid syntax"},
        {path + "... fileSize \n\n", "File size is not a number:  - parsing \"\": invalid syntax"},
        {path + "... fileSize  5\n\n", "File size is not a number:  5 - parsing \" 5\": invalid syntax"},
        {path + "... fileSize 184467440737095516150\n\n",
         "File size is not a number: 184467440737095516150 - parsing \"184467440737095516150\": value out of range"},
        // The first bad fileSize stops the reading: the later one is never seen.
        {"... fileSize x\n... fileSize y\n\n", "File size is not a number: x - parsing \"x\": invalid syntax"},
        {"... fileSize 3\n\n", "Depot path not found in header"},
        {"... depotFile \n... fileSize 3\n\n", "Depot path not found in header"},
        {"... depotFile //d/f\n... depotFile\n... depotFile \n\n", "Depot path not found in header"},
        {"... depotFile\n... fileSize 1\n\n", "Depot path not found in header"},
        {"\n\n", "Depot path not found in header"},
    };
    for (const Case& c : cases) {
        const std::string stream = PrintBlock("//d/before", 2) + "ok" + c.block + "never read";
        Converted converted = Convert(stream, {});
        std::string decimal = "[";
        for (unsigned char byte : c.block) decimal += (decimal.size() > 1 ? " " : "") + std::to_string(byte);
        decimal += "]";
        EXPECT_EQ(converted.log, (std::vector<std::string>{"ERROR: " + c.error, decimal})) << c.block;
        EXPECT_EQ(converted.errors, std::vector<std::string>{c.error}) << c.block;
        // The archive holds the entries made before the error.
        EXPECT_EQ(Entries(converted.archive), (EntryList{{"snap/d/before", "ok"}})) << c.block;
    }
}

// A line may hold 65535 bytes before its LF, a CR before the LF included.
TEST(VxPrintZipWriter, LineLengthLimit) {
    struct Case {
        std::string longLine;
        bool fails;
    };
    const Case cases[] = {
        {"... note " + std::string(65535 - 9, 'x'), false},
        {"... note " + std::string(65536 - 9, 'x'), true},
        {"... note " + std::string(65534 - 9, 'x') + "\r", false},
        {"... note " + std::string(65535 - 9, 'x') + "\r", true},
    };
    for (const Case& c : cases) {
        const std::string block = "... depotFile //d/f\n" + c.longLine + "\n... fileSize 1\n\n";
        Converted converted = Convert(block + "1", {});
        if (!c.fails) {
            EXPECT_TRUE(converted.errors.empty());
            EXPECT_EQ(Entries(converted.archive), (EntryList{{"snap/d/f", "1"}}));
            continue;
        }
        const std::string error = "header line longer than 65535 bytes";
        EXPECT_EQ(converted.errors, std::vector<std::string>{error});
        ASSERT_EQ(converted.log.size(), 2u);
        EXPECT_EQ(converted.log[0], "ERROR: " + error);
        EXPECT_TRUE(converted.log[1].starts_with("[46 46 46 32 100 101 112 111 116 70 105 108 101 32 47 47"));
        EXPECT_TRUE(converted.log[1].ends_with(" 49 10 10]"));
        EXPECT_EQ(Entries(converted.archive), EntryList{});
    }
}

// A header block past 1 MiB is refused like a malformed one, and its log entry
// shows only its start; a block within the bound is read as any other.
TEST(VxPrintZipWriter, HeaderBlockBound) {
    const std::string lines = [] {
        std::string twoByteLines;
        while (twoByteLines.size() < (1u << 20) + 4096) twoByteLines += "a\n";
        return twoByteLines;
    }();
    const std::string error = "header block longer than 1048576 bytes";
    // Cut into chunks, the block is refused before its end comes; in one
    // write, once it is found.
    for (size_t chunk : {size_t{32768}, size_t{7000}, SIZE_MAX}) {
        const std::string stream = PrintBlock("//d/before", 2) + "ok" + lines + (chunk == SIZE_MAX ? "\n" : "");
        std::vector<size_t> cuts;
        for (size_t at = chunk; at < stream.size(); at += chunk) cuts.push_back(at);
        Converted converted = Convert(stream, cuts);
        EXPECT_EQ(converted.errors, std::vector<std::string>{error}) << chunk;
        ASSERT_EQ(converted.log.size(), 2u) << chunk;
        EXPECT_EQ(converted.log[0], "ERROR: " + error);
        EXPECT_TRUE(converted.log[1].starts_with("[97 10 97 10 ")) << chunk;
        EXPECT_TRUE(converted.log[1].ends_with(" more bytes]")) << chunk;
        EXPECT_LT(converted.log[1].size(), 20000u) << chunk;
        EXPECT_EQ(Entries(converted.archive), (EntryList{{"snap/d/before", "ok"}})) << chunk;
    }
    // Just within the bound: a long block that names its file is stored.
    std::string padding;
    while (padding.size() < (1u << 20) - 100) padding += "... note padding\n";
    const std::string block = "... depotFile //d/long\n" + padding + "... fileSize 1\n\n";
    ASSERT_LE(block.size(), 1u << 20);
    Converted converted = Convert(block + "1", {40000, 80000});
    EXPECT_TRUE(converted.errors.empty());
    EXPECT_EQ(Entries(converted.archive), (EntryList{{"snap/d/long", "1"}}));
}

TEST(VxPrintZipWriter, EndsOfTheStream) {
    struct Case {
        std::string name;
        std::string stream;
        EntryList entries;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"nothing printed", "", {}, {}},
        {"trailing LF dropped", PrintBlock("//d/a", 1) + "a\n", {{"snap/d/a", "a"}}, {}},
        {"trailing partial block dropped", PrintBlock("//d/a", 1) + "a... depotFile //d/b\n", {{"snap/d/a", "a"}}, {}},
        {"trailing empty line is a block",
         PrintBlock("//d/a", 1) + "a\n\n",
         {{"snap/d/a", "a"}},
         {"ERROR: Depot path not found in header", "[10 10]"}},
        {"content cut short",
         PrintBlock("//d/a", 1) + "a" + PrintBlock("//d/b", 100) + "only this",
         {{"snap/d/a", "a"}, {"snap/d/b", "only this"}},
         {}},
    };
    for (const Case& c : cases) {
        Converted converted = Convert(c.stream, {});
        EXPECT_EQ(Entries(converted.archive), c.entries) << c.name;
        EXPECT_EQ(converted.log, c.log) << c.name;
    }
    EXPECT_EQ(Convert("", {}).archive.size(), 22u);
}

TEST(VxPrintZipWriter, EntryNames) {
    struct Case {
        std::string base, depotPath, name;
    };
    const Case cases[] = {
        {"snapshot", "//depot/main/a b.txt", "snapshot/depot/main/a b.txt"},
        {"snapshot", "//depot//x", "snapshot/depot//x"},
        {"snapshot", "depot/a//b", "snapshot/depot/ab"},
        {"snapshot", "plain", "snapshot/plain"},
        {"snap.d/bundle", "//d/x", "snap.d/bundle/d/x"},
        {"snapshot", "//depot/.hidden/..a/a..", "snapshot/depot/.hidden/..a/a.."},
        // No name leads out of the folder the archive is unpacked into.
        {"", "//depot/main/a b.txt", "depot/main/a b.txt"},
        {"", "///depot//x", "depot//x"},
        {"../../../../tmp/x", "//depot/a", "tmp/x/depot/a"},
        {"snapshot", "//depot/../../../etc/cron.d/evil", "snapshot/depot/etc/cron.d/evil"},
        {"snapshot", "//depot/./a/.././b/..", "snapshot/depot/a/b"},
        {"./snapshot/.", "//depot/a", "snapshot/depot/a"},
        {"..", "..", ""},
    };
    for (const Case& c : cases) {
        Converted converted = Convert(PrintBlock(c.depotPath, 1) + "1", {}, c.base);
        EXPECT_EQ(Entries(converted.archive), (EntryList{{c.name, "1"}})) << c.depotPath;
    }
}

// When the archive cannot be sent, content of a file begun in an earlier
// write reports count 0; a failure within the write that began the file
// reports the chunk's length. Close then reports the sink's error too.
TEST(VxPrintZipWriter, SinkErrors) {
    const std::string content = RandomBytes(100000, 7);
    const std::string block = PrintBlock("//d/big", content.size());
    for (bool begunEarlier : {true, false}) {
        ArchiveSink sink;
        sink.failBeyond = 0;
        testing::LogCapture log;
        auto converter = NewVxPrintZipWriter(sink, log.CapturingLogger(), "snap");
        std::string first = begunEarlier ? block : block + content;
        auto written = converter->Write(first);
        if (begunEarlier) {
            ASSERT_TRUE(written.ok());
            written = converter->Write(content);
            EXPECT_EQ(written.count, 0u);
        } else {
            EXPECT_EQ(written.count, first.size());
        }
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error->text, "connection gone");
        auto closed = converter->Close();
        ASSERT_FALSE(closed.has_value());
        EXPECT_EQ(closed.error().text, "connection gone");
        EXPECT_TRUE(log.Entries().empty());
    }
}

TEST(VxPrintZipWriter, SecondCloseFails) {
    ArchiveSink sink;
    testing::LogCapture log;
    auto converter = NewVxPrintZipWriter(sink, log.CapturingLogger(), "snap");
    ASSERT_TRUE(converter->Close().has_value());
    EXPECT_FALSE(converter->Close().has_value());
    EXPECT_EQ(sink.bytes.size(), 22u);
}

}  // namespace
}  // namespace dodozadi::streaming
