// Entries cut into jobs and deflated on the pool's threads: the archive is
// the same byte for byte for any number of workers and any split of the
// writes, blocks reach back into the block before them, only the writing
// thread writes the sink, and the pool's threads are shared and bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <thread>

#include "platform/sync/readiness.h"
#include "platform/zip/zip_writer.h"
#include "tests/dodozadi/internal/streaming/zip_listing.h"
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

// An encoder that deflates only once the test lets it, so that jobs stay in
// flight for as long as a test needs.
class Gate {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class GatedEncoder : public Encoder {
public:
    explicit GatedEncoder(Gate& gate) : gate_(gate), inner_(NewHybridEncoder()) {}
    Status DeflateWhole(std::string_view input, std::string& output) override {
        gate_.Pass();
        return inner_->DeflateWhole(input, output);
    }
    Status DeflateBlock(std::string_view dictionary, std::string_view input, bool last, std::string& output) override {
        gate_.Pass();
        return inner_->DeflateBlock(dictionary, input, last, output);
    }

private:
    Gate& gate_;
    std::unique_ptr<Encoder> inner_;
};

// Jobs in flight are bounded by their content, not their number: while no
// job can be deflated, a writer of many small entries still hands all of
// them to the pool instead of waiting after a few.
TEST(ParallelDeflate, SmallEntriesDoNotWaitBehindDeflatingJobs) {
    constexpr int kEntries = 40;
    Gate gate;
    DeflatePool pool(2, [&] { return std::make_unique<GatedEncoder>(gate); });
    RecordingSink sink;
    ZipWriter zip(sink, 2, pool);
    for (int i = 0; i < kEntries; ++i) {
        const std::string content = RandomBytes(1000, static_cast<unsigned>(i));
        auto entry = zip.CreateEntry("f" + std::to_string(i), content.size());
        ASSERT_TRUE(entry.has_value());
        ASSERT_TRUE((*entry)->Write(content).ok());
    }
    EXPECT_EQ(sink.bytes, "") << "a job was delivered before any could be deflated";
    gate.Open();
    ASSERT_TRUE(zip.Close().has_value());
    auto listing = zip_listing::List(sink.bytes);
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.entries.size(), static_cast<size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i)
        EXPECT_EQ(listing.entries[i].content, RandomBytes(1000, static_cast<unsigned>(i)));
}

// The pool's threads only deflate: every byte reaches the sink from the
// writing thread, which waits for jobs through its readiness waiter (where a
// request's coroutine suspends), so a sink that takes its time holds no pool
// thread.
TEST(ParallelDeflate, OnlyTheCallerWritesTheSinkAndItWaitsThroughItsWaiter) {
    class ThreadRecordingSink : public io::Writer {
    public:
        io::IoResult Write(std::string_view data) override {
            threads.insert(std::this_thread::get_id());
            bytes.append(data);
            return {data.size(), std::nullopt};
        }
        std::set<std::thread::id> threads;
        std::string bytes;
    };
    // The first wait opens the gate, so the caller surely waits once.
    class OpeningWaiter : public sync::ReadinessWaiter {
    public:
        explicit OpeningWaiter(Gate& gate) : gate_(gate) {}
        bool AwaitReadable(std::span<const int> fds) override {
            ++waits;
            gate_.Open();
            sync::PollReadable(fds);
            return true;
        }
        int waits = 0;

    private:
        Gate& gate_;
    };
    const std::string content = SourceLike(1 << 20, 7);
    // (A single worker is the caller itself, which neither waits nor uses the pool.)
    for (int workers : {2, 4}) {
        Gate gate;
        DeflatePool pool(4, [&] { return std::make_unique<GatedEncoder>(gate); });
        OpeningWaiter waiter(gate);
        sync::ScopedReadinessWaiter installed(&waiter);
        ThreadRecordingSink sink;
        ZipWriter zip(sink, workers, pool);
        auto entry = zip.CreateEntry("text", content.size());
        ASSERT_TRUE(entry.has_value());
        ASSERT_TRUE((*entry)->Write(content).ok());
        ASSERT_TRUE(zip.Close().has_value());
        EXPECT_GT(waiter.waits, 0) << workers;
        EXPECT_EQ(sink.threads, std::set<std::thread::id>{std::this_thread::get_id()}) << workers;
        auto listing = zip_listing::List(sink.bytes);
        ASSERT_EQ(listing.error, "");
        ASSERT_EQ(listing.entries.size(), 1u);
        EXPECT_TRUE(listing.entries[0].content == content);
    }
}

size_t ThreadsOfThisProcess() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// The count once it is down to expected, or after a few seconds: an idle
// thread ends after its pool's idle time, and a thread that has ended may
// stay listed for a moment.
size_t ThreadsOnceDownTo(size_t expected) {
    for (int i = 0; i < 5000 && ThreadsOfThisProcess() > expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ThreadsOfThisProcess();
}

// Archives share the pool's threads, however many workers each asks for:
// three writers of four workers each on a pool of two add no more than two
// threads, no thread starts before there is a job, and idle threads end.
// (The shared pool's threads, idle after the tests before, may end meanwhile.)
TEST(ParallelDeflate, ArchivesShareTheBoundedPoolAndIdleThreadsEnd) {
    const std::string content = SourceLike(1 << 20, 5);
    DeflatePool pool(2, NewHybridEncoder, std::chrono::milliseconds(20));
    const size_t before = ThreadsOfThisProcess();
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    std::vector<std::unique_ptr<ZipWriter>> writers;
    for (int i = 0; i < 3; ++i) {
        sinks.push_back(std::make_unique<RecordingSink>());
        writers.push_back(std::make_unique<ZipWriter>(*sinks.back(), 4, pool));
    }
    EXPECT_LE(ThreadsOfThisProcess(), before);
    for (auto& zip : writers) {
        auto entry = zip->CreateEntry("text", content.size());
        ASSERT_TRUE(entry.has_value());
        ASSERT_TRUE((*entry)->Write(content).ok());
        EXPECT_LE(ThreadsOfThisProcess(), before + 2);
    }
    for (auto& zip : writers) ASSERT_TRUE(zip->Close().has_value());
    EXPECT_LE(ThreadsOnceDownTo(before), before);
    for (auto& sink : sinks) {
        auto listing = zip_listing::List(sink->bytes);
        ASSERT_EQ(listing.error, "");
        EXPECT_TRUE(listing.entries.at(0).content == content);
    }
}

}  // namespace
}  // namespace platform::zip
