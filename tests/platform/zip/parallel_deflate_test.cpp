// Entries cut into jobs and deflated on several threads: the archive is the
// same byte for byte for any number of workers and any split of the writes,
// blocks reach back into the block before them, and no thread outlives the
// writer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/zip/zip_writer.h"
#include "tests/dodozadi/converter/zip_listing.h"
#include "tests/platform/zip/recording_sink.h"
#include "tests/platform/zip/zip_readers.h"
#include "tests/support/test_util.h"

namespace platform::zip {
namespace {

using kzr::test::RandomBytes;

// Text with repeats near and far, so that matches cross block boundaries.
std::string SourceLike(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += "    value_" + std::to_string(random() % 500) + " = compute(" + std::to_string(random() % 90) + ");\n";
    }
    text.resize(size);
    return text;
}

struct Planned {
    std::string name;
    std::optional<uint64_t> announced;
    std::string content;  // what is written, which may fall short of the announcement
};

// Every way an entry is cut into jobs: whole up to 128 KiB, blocks above or
// when no size is announced, block ends on and off the last byte, cut short.
std::vector<Planned> Plan() {
    const std::string text = SourceLike(600000, 1);
    auto part = [&](size_t size) { return text.substr(0, size); };
    return {
        {"src/", std::nullopt, ""},
        {"src/small.cpp", 5000, part(5000)},
        {"src/largest-whole.cpp", kJobSize, part(kJobSize)},
        {"src/just-over.cpp", kJobSize + 1, part(kJobSize + 1)},
        {"src/two-blocks.cpp", 2 * kJobSize, part(2 * kJobSize)},
        {"src/random.bin", 300000, RandomBytes(300000, 2)},
        {"src/unannounced.cpp", std::nullopt, part(300000)},
        {"src/unannounced-two-blocks.cpp", std::nullopt, part(2 * kJobSize)},
        {"src/empty", 0, ""},
        {"src/cut-short.cpp", 500000, part(200000)},
        {"src/small-cut-short.cpp", 100, part(50)},
    };
}

// Writes the plan in pieces of `piece` bytes (0: each content at once).
std::string Archive(int workers, size_t piece, const std::vector<Planned>& plan) {
    RecordingSink sink;
    ZipWriter zip(sink, workers);
    for (const Planned& planned : plan) {
        auto entry = zip.CreateEntry(planned.name, planned.announced);
        EXPECT_TRUE(entry.has_value()) << entry.error().text;
        std::string_view content = planned.content;
        size_t step = piece == 0 ? std::max<size_t>(content.size(), 1) : piece;
        for (size_t at = 0; at < content.size(); at += step) {
            auto written = (*entry)->Write(content.substr(at, step));
            EXPECT_TRUE(written.ok()) << planned.name << ": " << written.error->text;
        }
    }
    auto closed = zip.Close();
    EXPECT_TRUE(closed.has_value()) << closed.error().text;
    return sink.bytes;
}

TEST(ParallelDeflate, SameArchiveForAnyWorkersAndAnySplit) {
    const std::vector<Planned> plan = Plan();
    const std::string reference = Archive(1, 0, plan);

    auto listing = zip_listing::List(reference);
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.entries.size(), plan.size());
    std::vector<zip_readers::Entry> expected;
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(listing.entries[i].name, plan[i].name);
        EXPECT_EQ(listing.entries[i].content, plan[i].content) << plan[i].name;
        expected.push_back({plan[i].name, plan[i].content.size()});
    }

    for (int workers : {1, 2, 4}) {
        for (size_t piece : {size_t{0}, size_t{32768}, size_t{1000}, size_t{7}}) {
            EXPECT_TRUE(Archive(workers, piece, plan) == reference) << workers << " workers, pieces of " << piece;
        }
    }

    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("parallel.zip"), reference);
    zip_readers::ExpectReadersAccept({{dir.File("parallel.zip"), expected}});
}

// Each block is primed with the end of the one before, so a repeat that
// spans a block boundary still compresses: 16 KiB of noise repeated to
// 1 MiB takes little more than the noise itself. Deflated apart without the
// priming, each of the eight blocks would hold the noise again.
TEST(ParallelDeflate, BlocksReachBackIntoThePreviousBlock) {
    const std::string noise = RandomBytes(16 * 1024, 3);
    std::string content;
    while (content.size() < (1u << 20)) content += noise;
    for (std::optional<uint64_t> announced : {std::optional<uint64_t>(content.size()), std::optional<uint64_t>()}) {
        RecordingSink sink;
        ZipWriter zip(sink, 4);
        auto entry = zip.CreateEntry("repeats.bin", announced);
        ASSERT_TRUE(entry.has_value());
        ASSERT_TRUE((*entry)->Write(content).ok());
        ASSERT_TRUE(zip.Close().has_value());
        EXPECT_LT(sink.bytes.size(), noise.size() + 8 * 1024);
        auto listing = zip_listing::List(sink.bytes);
        ASSERT_EQ(listing.error, "");
        ASSERT_EQ(listing.entries.size(), 1u);
        EXPECT_TRUE(listing.entries[0].content == content);
    }
}

TEST(ParallelDeflate, AnAnnouncedSizeBindsTheEntry) {
    RecordingSink sink;
    ZipWriter zip(sink, 2);
    auto entry = zip.CreateEntry("four", 4);
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE((*entry)->Write("abc").ok());
    auto past = (*entry)->Write("de");
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.count, 0u);
    EXPECT_EQ(past.error->text, "zip: write past the entry's announced size");
    ASSERT_TRUE((*entry)->Write("d").ok());
    ASSERT_TRUE((*entry)->Write("").ok());
    ASSERT_TRUE(zip.Close().has_value());
    auto listing = zip_listing::List(sink.bytes);
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].content, "abcd");
}

// With jobs in flight a sink failure may surface a few writes after the bytes
// that met it, but it surfaces at Close at the latest, every step after it
// returns it, and nothing more reaches the sink.
TEST(ParallelDeflate, ASinkFailureSticksWhateverTheWorkers) {
    const std::string content = RandomBytes(1 << 20, 4);
    for (int workers : {1, 4}) {
        RecordingSink sink;
        sink.failFrom = 2;
        ZipWriter zip(sink, workers);
        auto entry = zip.CreateEntry("random", content.size());
        ASSERT_TRUE(entry.has_value());
        std::optional<std::string> failed;
        for (size_t at = 0; at < content.size() && !failed; at += 32768) {
            auto written = (*entry)->Write(std::string_view(content).substr(at, 32768));
            if (!written.ok()) failed = written.error->text;
        }
        if (workers == 1) {
            EXPECT_EQ(failed, "sink broke");
        }
        if (failed) {
            EXPECT_EQ(zip.CreateEntry("next").error().text, "sink broke");
        }
        auto closed = zip.Close();
        ASSERT_FALSE(closed.has_value());
        EXPECT_EQ(closed.error().text, "sink broke");
        EXPECT_EQ(sink.writes.size(), 1u) << workers;
    }
}

// Done jobs reach the sink while the caller waits for more content, so the
// archive streams as its input comes even when the input pauses.
TEST(ParallelDeflate, TheArchiveFlowsWhileTheCallerWaitsForInput) {
    class WaitableSink : public io::Writer {
    public:
        io::IoResult Write(std::string_view data) override {
            std::lock_guard lock(mutex_);
            received_ += data.size();
            changed_.notify_all();
            return {data.size(), std::nullopt};
        }
        void WaitFor(size_t bytes) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return received_ >= bytes; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        size_t received_ = 0;
    };
    const std::string noise = RandomBytes(20000, 6);
    WaitableSink sink;
    ZipWriter zip(sink, 4);
    auto entry = zip.CreateEntry("noise", noise.size());
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE((*entry)->Write(noise).ok());
    // One job of eight in flight: nothing waits for room, the workers deliver it.
    sink.WaitFor(4 * 4096);
    ASSERT_TRUE(zip.Close().has_value());
}

// Jobs in flight are bounded by their content, not their number: while the
// sink holds its first write, a writer of many small entries still hands all
// of them to the workers instead of waiting after a few.
TEST(ParallelDeflate, SmallEntriesDoNotWaitBehindAHeldSink) {
    class HeldSink : public io::Writer {
    public:
        io::IoResult Write(std::string_view data) override {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return open_; });
            bytes.append(data);
            return {data.size(), std::nullopt};
        }
        void Release() {
            std::lock_guard lock(mutex_);
            open_ = true;
            released_.notify_all();
        }
        std::string bytes;

    private:
        std::mutex mutex_;
        std::condition_variable released_;
        bool open_ = false;
    };
    constexpr int kEntries = 40;
    HeldSink sink;
    ZipWriter zip(sink, 2);
    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;
    std::thread writer([&] {
        for (int i = 0; i < kEntries; ++i) {
            const std::string content = RandomBytes(1000, static_cast<unsigned>(i));
            auto entry = zip.CreateEntry("f" + std::to_string(i), content.size());
            ASSERT_TRUE(entry.has_value());
            ASSERT_TRUE((*entry)->Write(content).ok());
            std::lock_guard lock(mutex);
            ++written;
            changed.notify_all();
        }
    });
    {
        // Not a time budget: the bound only keeps a failure from hanging the run.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return written == kEntries; });
        EXPECT_EQ(written, kEntries) << "the writer waited for the held sink";
    }
    sink.Release();
    writer.join();
    ASSERT_TRUE(zip.Close().has_value());
    auto listing = zip_listing::List(sink.bytes);
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.entries.size(), static_cast<size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i)
        EXPECT_EQ(listing.entries[i].content, RandomBytes(1000, static_cast<unsigned>(i)));
}

size_t ThreadsOfThisProcess() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// The count once it has reached expected, or after a second: a joined thread
// may stay listed for a moment after it has ended.
size_t ThreadsOnceSettledAt(size_t expected) {
    for (int i = 0; i < 1000 && ThreadsOfThisProcess() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ThreadsOfThisProcess();
}

// N workers are the writing thread and N - 1 more, started with the first
// job and ended by Close, or by the writer's end when it is never closed.
TEST(ParallelDeflate, NoThreadOutlivesTheWriter) {
    const size_t before = ThreadsOfThisProcess();
    const std::string content = SourceLike(1 << 20, 5);
    for (bool close : {true, false}) {
        for (int workers : {1, 2, 4}) {
            RecordingSink sink;
            {
                ZipWriter zip(sink, workers);
                EXPECT_EQ(ThreadsOfThisProcess(), before);
                auto entry = zip.CreateEntry("text", content.size());
                ASSERT_TRUE(entry.has_value());
                ASSERT_TRUE((*entry)->Write(content).ok());
                EXPECT_EQ(ThreadsOfThisProcess(), before + workers - 1) << workers;
                if (close) {
                    ASSERT_TRUE(zip.Close().has_value());
                    EXPECT_EQ(ThreadsOnceSettledAt(before), before) << workers;
                }
            }
            EXPECT_EQ(ThreadsOnceSettledAt(before), before) << workers;
        }
    }
}

}  // namespace
}  // namespace platform::zip
