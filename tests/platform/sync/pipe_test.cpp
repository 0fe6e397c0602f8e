/*
 * Checks a pipe whose Write blocks until readers have taken all its bytes or an end is closed.
 * Writes that need a reader therefore run on a different thread from the reads. The error kind
 * tells which side closed: a reader gets EndOfInput after the write end has gone, and ClosedPipe
 * after its own end was closed. Destroying an end counts as closing it.
 */
#include "platform/sync/pipe.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::sync {
namespace {

constexpr const char* kClosed = "io: read/write on closed pipe";

// Reads until the end of the input with the given buffer size.
std::string ReadAll(PipeReader& reader, size_t bufferSize) {
    std::string out;
    std::vector<char> buffer(bufferSize);
    for (;;) {
        IoResult result = reader.Read(buffer);
        EXPECT_LE(result.count, bufferSize);
        // Appended before the error is looked at, so bytes delivered together with the end would
        // not be lost.
        out.append(buffer.data(), result.count);
        if (!result.ok()) {
            EXPECT_TRUE(result.error->Is(ErrorKind::EndOfInput)) << result.error->text;
            return out;
        }
    }
}

// Repeats the letters a to w. No read or write size used with it is a multiple of the period 23,
// so a lost piece shifts the pattern and shows in the comparison.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 23);
    return data;
}

TEST(PipeTest, WriteReturnsOnlyOnceTheReaderHasTakenEveryByte) {
    auto [reader, writer] = MakePipe();
    std::atomic<bool> returned{false};
    auto write = std::async(std::launch::async, [&, w = writer.get()] {
        IoResult result = w->Write("hello, world");
        returned = true;
        return result;
    });

    // Reads of at most 5 bytes need three rounds or more for the 12 bytes. Before each round at
    // least one byte is unread, so the write must still be waiting.
    char buffer[5];
    std::string got;
    while (got.size() < 12) {
        EXPECT_FALSE(returned) << "write returned with " << 12 - got.size() << " bytes unread";
        IoResult result = reader->Read(buffer);
        ASSERT_TRUE(result.ok());
        got.append(buffer, result.count);
    }
    IoResult written = write.get();
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.count, 12u);
    EXPECT_EQ(got, "hello, world");
}

TEST(PipeTest, BytesArriveWholeForEveryWriteAndReadSize) {
    for (size_t writeSize : {1, 7, 4096, 100000}) {
        for (size_t readSize : {1, 3, 4096, 65536}) {
            SCOPED_TRACE("write " + std::to_string(writeSize) + ", read " + std::to_string(readSize));
            auto [reader, writer] = MakePipe();
            std::string data = Pattern(writeSize * 3);
            std::thread producer([&, w = writer.get()] {
                // The data is three writes long, so each piece is full and its count equals
                // writeSize. Reads need not line up with writes: 3-byte reads of 7-byte writes
                // take 3, 3 and 1 if they stop at the end of a write.
                for (size_t at = 0; at < data.size(); at += writeSize) {
                    IoResult result = w->Write(std::string_view(data).substr(at, writeSize));
                    EXPECT_TRUE(result.ok());
                    EXPECT_EQ(result.count, writeSize);
                }
                // Without this close ReadAll would wait for more input and never return.
                EXPECT_TRUE(w->Close().has_value());
            });
            EXPECT_EQ(ReadAll(*reader, readSize), data);
            producer.join();
        }
    }
}

TEST(PipeTest, ClosingTheReadEndFailsPendingAndLaterOperations) {
    auto [reader, writer] = MakePipe();
    auto write = std::async(std::launch::async, [w = writer.get()] { return w->Write("0123456789"); });
    char buffer[4];
    // Takes four of the ten bytes, so the write still has six to hand over when the read end
    // closes.
    ASSERT_EQ(reader->Read(buffer).count, 4u);
    ASSERT_TRUE(reader->Close().has_value());

    IoResult pending = write.get();
    // A failed write still reports the bytes that were taken before the failure.
    EXPECT_EQ(pending.count, 4u);
    ASSERT_FALSE(pending.ok());
    EXPECT_EQ(pending.error->text, kClosed);
    EXPECT_TRUE(pending.error->Is(ErrorKind::ClosedPipe));

    IoResult later = writer->Write("x");
    EXPECT_EQ(later.count, 0u);
    ASSERT_FALSE(later.ok());
    EXPECT_TRUE(later.error->Is(ErrorKind::ClosedPipe));

    IoResult read = reader->Read(buffer);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error->text, kClosed);
    EXPECT_TRUE(read.error->Is(ErrorKind::ClosedPipe));
}

TEST(PipeTest, ClosingTheWriteEndEndsTheInputAfterTheLastByte) {
    auto [reader, writer] = MakePipe();
    std::thread producer([w = writer.get()] {
        EXPECT_TRUE(w->Write("last bytes").ok());
        EXPECT_TRUE(w->Close().has_value());
    });
    EXPECT_EQ(ReadAll(*reader, 3), "last bytes");
    producer.join();

    char buffer[4];
    // The end of the input is lasting: a later read gets it again and does not block.
    IoResult again = reader->Read(buffer);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error->Is(ErrorKind::EndOfInput));

    IoResult write = writer->Write("more");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error->text, kClosed);
}

TEST(PipeTest, DestroyingAnEndClosesIt) {
    {
        auto [reader, writer] = MakePipe();
        auto read = std::async(std::launch::async, [r = reader.get()] {
            char buffer[4];
            return r->Read(buffer);
        });
        // The read may already be waiting or may start only after this; both must give the end of
        // the input. The other thread uses only the reader, not the end destroyed here.
        writer.reset();
        IoResult result = read.get();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error->Is(ErrorKind::EndOfInput));
    }
    {
        auto [reader, writer] = MakePipe();
        auto write = std::async(std::launch::async, [w = writer.get()] { return w->Write("abc"); });
        // The same holds for the write, pending or not yet begun: with no reader left it must fail
        // and not wait forever.
        reader.reset();
        IoResult result = write.get();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error->Is(ErrorKind::ClosedPipe));
    }
}

TEST(PipeTest, WritesFromSeveralThreadsDoNotInterleave) {
    constexpr size_t kBlock = 1000;
    constexpr int kWriters = 4, kBlocksEach = 20;
    auto [reader, writer] = MakePipe();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w, out = writer.get()] {
            std::string block(kBlock, static_cast<char>('A' + w));
            for (int i = 0; i < kBlocksEach; ++i) EXPECT_TRUE(out->Write(block).ok());
        });
    }
    // Closes only after the last writer is done, since an earlier close would fail their writes.
    // It needs its own thread because this one has to keep reading; joining the writers here first
    // would leave them blocked.
    std::thread closer([&] {
        for (auto& thread : writers) thread.join();
        writer->Close();
    });
    // A block of 1000 takes more than three reads of 333, so each write stays pending across
    // several reads, which gives the other writers a chance to cut in.
    std::string all = ReadAll(*reader, 333);
    closer.join();

    ASSERT_EQ(all.size(), kBlock * kWriters * kBlocksEach);
    for (size_t at = 0; at < all.size(); at += kBlock) {
        // Blocks of different writers may come in any order, but each stretch of 1000 bytes must
        // consist of the letter it begins with.
        EXPECT_EQ(all.substr(at, kBlock), std::string(kBlock, all[at])) << "block at " << at;
    }
}

}  // namespace
}  // namespace platform::sync
