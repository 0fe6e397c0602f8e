#include "platform/log/held_entries.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/line_logger.h"

namespace platform::log {
namespace {

// Every logger here has a two-byte prefix ("a ", "b ") and adds a newline, so
// an entry is the prefix, the stamp, the text and '\n'.
constexpr size_t kPrefixLength = 2;
constexpr size_t kStampLength = sizeof "YYYY/MM/DD HH:MM:SS " - 1;
constexpr size_t kEntryOverhead = kPrefixLength + kStampLength + 1;

// Splits written bytes into entries, each as prefix and text (the stamp left
// out); a trailing piece without '\n' is kept as it is, so it shows.
std::vector<std::string> Entries(const std::string& written) {
    std::vector<std::string> entries;
    size_t begin = 0;
    for (size_t end; (end = written.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::string line = written.substr(begin, end - begin);
        entries.push_back(line.size() >= kPrefixLength + kStampLength ? line.erase(kPrefixLength, kStampLength)
                                                                      : "malformed: " + line);
    }
    if (begin < written.size()) entries.push_back("unfinished: " + written.substr(begin));
    return entries;
}

// A pipe with room for all a test writes, so no write waits for a reader.
class Pipe {
public:
    Pipe() {
        EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        EXPECT_GE(fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
        EXPECT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int WriteEnd() const { return fds_[1]; }
    size_t Pending() const {
        int n = 0;
        EXPECT_EQ(ioctl(fds_[0], FIONREAD, &n), 0);
        return static_cast<size_t>(n);
    }
    // What was written since the last call.
    std::string Take() {
        std::string all;
        char chunk[65536];
        for (ssize_t n; (n = read(fds_[0], chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<size_t>(n));
        return all;
    }

private:
    int fds_[2];
};

// A socket that keeps the boundary of every write(2), so a test sees how the
// entries were cut into writes.
class WriteRecorder {
public:
    WriteRecorder() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0); }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;
    ~WriteRecorder() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int WriteEnd() const { return fds_[1]; }
    std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        std::string message(1 << 17, '\0');
        for (ssize_t n; (n = recv(fds_[0], message.data(), message.size(), MSG_DONTWAIT)) > 0;)
            writes.push_back(message.substr(0, static_cast<size_t>(n)));
        return writes;
    }

private:
    int fds_[2];
};

// The calling thread holds its entries in `held` for the guard's lifetime.
class Holding {
public:
    explicit Holding(HeldEntries& held) { HoldEntriesIn(&held); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    ~Holding() { HoldEntriesIn(nullptr); }
};

TEST(HeldEntriesTest, EntriesReachTheirFilesAtFlushInOrderAcrossLoggers) {
    for (bool onePipe : {true, false}) {
        SCOPED_TRACE(onePipe ? "one pipe" : "two pipes");
        Pipe pipeA, pipeB;
        LineLogger a(pipeA.WriteEnd(), "a ", Newline::Always);
        LineLogger b(onePipe ? pipeA.WriteEnd() : pipeB.WriteEnd(), "b ", Newline::Always);
        HeldEntries held;
        Holding holding(held);

        a.Print("1");
        b.Print("2");
        a.Print("3");
        a.Print("4");
        b.Print("5");
        EXPECT_EQ(pipeA.Pending(), 0u);
        EXPECT_EQ(pipeB.Pending(), 0u);

        FlushHeldEntries();
        if (onePipe) {
            EXPECT_EQ(Entries(pipeA.Take()), (std::vector<std::string>{"a 1", "b 2", "a 3", "a 4", "b 5"}));
        } else {
            EXPECT_EQ(Entries(pipeA.Take()), (std::vector<std::string>{"a 1", "a 3", "a 4"}));
            EXPECT_EQ(Entries(pipeB.Take()), (std::vector<std::string>{"b 2", "b 5"}));
        }
        held.Flush();  // nothing is written twice
        EXPECT_EQ(pipeA.Pending() + pipeB.Pending(), 0u);
    }
}

// An entry of up to PIPE_BUF bytes is held; a longer one is written at once,
// after the entries held before it, and holding goes on after it.
TEST(HeldEntriesTest, LongEntryIsWrittenAtOnceAfterTheHeldOnes) {
    for (size_t entrySize : {size_t{PIPE_BUF}, size_t{PIPE_BUF} + 1, size_t{3 * PIPE_BUF}}) {
        SCOPED_TRACE(entrySize);
        Pipe pipe;
        LineLogger a(pipe.WriteEnd(), "a ", Newline::Always);
        LineLogger b(pipe.WriteEnd(), "b ", Newline::Always);
        HeldEntries held;
        Holding holding(held);
        const std::string longText(entrySize - kEntryOverhead, 'L');

        a.Print("before");
        b.Print("before");
        a.Print(longText);
        std::string atOnce = pipe.Take();
        if (entrySize > PIPE_BUF) {
            EXPECT_EQ(Entries(atOnce), (std::vector<std::string>{"a before", "b before", "a " + longText}));
        } else {
            EXPECT_EQ(atOnce, "");
        }
        a.Print("after");
        EXPECT_EQ(pipe.Pending(), 0u);
        held.Flush();
        EXPECT_EQ(Entries(atOnce + pipe.Take()),
                  (std::vector<std::string>{"a before", "b before", "a " + longText, "a after"}));
    }
}

// A flush cuts the held entries into writes of whole entries of one logger,
// each at most PIPE_BUF bytes and each as full as the next entry allows.
TEST(HeldEntriesTest, FlushWritesWholeEntriesOfOneLoggerUpToPipeBuf) {
    WriteRecorder recorder;
    LineLogger a(recorder.WriteEnd(), "a ", Newline::Always);
    LineLogger b(recorder.WriteEnd(), "b ", Newline::Always);
    std::vector<std::string> printed;
    {
        HeldEntries held;
        Holding holding(held);
        for (size_t i = 0; i < 80; ++i) {
            // From a few bytes to exactly PIPE_BUF, some 40 KiB in all (less than
            // makes a flush by itself); now and then b.
            std::string text = std::to_string(i) + ":";
            text.resize(i == 40 ? PIPE_BUF - kEntryOverhead : text.size() + (i * 397) % 1000, 'x');
            LineLogger& logger = i % 9 == 4 || i == 5 ? b : a;
            logger.Print(text);
            printed.push_back((&logger == &a ? "a " : "b ") + text);
        }
        EXPECT_TRUE(recorder.Writes().empty());
        held.Flush();
    }

    std::vector<std::string> writes = recorder.Writes();
    std::vector<std::string> entries;
    for (size_t w = 0; w < writes.size(); ++w) {
        SCOPED_TRACE("write " + std::to_string(w));
        const std::string& write = writes[w];
        EXPECT_LE(write.size(), size_t{PIPE_BUF});
        std::vector<std::string> inWrite = Entries(write);
        ASSERT_FALSE(inWrite.empty());
        for (const std::string& entry : inWrite) EXPECT_EQ(entry.substr(0, 2), inWrite.front().substr(0, 2)) << entry;
        if (w + 1 < writes.size() && writes[w + 1].substr(0, 2) == write.substr(0, 2)) {
            size_t nextEntry = writes[w + 1].find('\n') + 1;
            EXPECT_GT(write.size() + nextEntry, size_t{PIPE_BUF}) << "the next entry would have fitted";
        }
        entries.insert(entries.end(), inWrite.begin(), inWrite.end());
    }
    EXPECT_EQ(entries, printed);
    EXPECT_LT(writes.size(), printed.size());
}

// Held bytes past 64 KiB are written without waiting for a flush.
TEST(HeldEntriesTest, PassingSixtyFourKiBFlushesByItself) {
    constexpr size_t kLimit = 64 << 10, kEntrySize = 1024;
    Pipe pipe;
    LineLogger a(pipe.WriteEnd(), "a ", Newline::Always);
    HeldEntries held;
    Holding holding(held);
    const std::string text(kEntrySize - kEntryOverhead, 't');

    for (size_t i = 0; i < kLimit / kEntrySize; ++i) a.Print(text);
    EXPECT_EQ(pipe.Pending(), 0u) << "exactly 64 KiB is still held";
    a.Print(text);
    EXPECT_EQ(pipe.Pending(), kLimit + kEntrySize);
    a.Print(text);
    EXPECT_EQ(pipe.Pending(), kLimit + kEntrySize);
    held.Flush();
    EXPECT_EQ(Entries(pipe.Take()), std::vector<std::string>(kLimit / kEntrySize + 2, "a " + text));
}

// After HoldEntriesIn(nullptr) entries are written at once; what was held
// stays until its flush, or until its HeldEntries goes.
TEST(HeldEntriesTest, EndingHoldingWritesAtOnceAndKeepsWhatWasHeld) {
    Pipe pipe;
    LineLogger a(pipe.WriteEnd(), "a ", Newline::Always);
    {
        HeldEntries held;
        HoldEntriesIn(&held);
        a.Print("held");
        HoldEntriesIn(nullptr);
        a.Print("direct");
        FlushHeldEntries();  // the thread holds nowhere now
        EXPECT_EQ(Entries(pipe.Take()), std::vector<std::string>{"a direct"});
        held.Flush();
        EXPECT_EQ(Entries(pipe.Take()), std::vector<std::string>{"a held"});

        HoldEntriesIn(&held);
        a.Print("held to the end");
        HoldEntriesIn(nullptr);
        EXPECT_EQ(pipe.Pending(), 0u);
    }
    EXPECT_EQ(Entries(pipe.Take()), std::vector<std::string>{"a held to the end"});
}

// Two threads hold into one HeldEntries while a third flushes it: every
// entry is written once, whole, in its thread's order.
TEST(HeldEntriesTest, ThreadsHoldIntoOneWhileAnotherFlushes) {
    constexpr int kEntries = 2000;
    Pipe pipe;
    LineLogger a(pipe.WriteEnd(), "a ", Newline::Always);
    LineLogger b(pipe.WriteEnd(), "b ", Newline::Always);
    HeldEntries held;
    std::atomic<int> holdersLeft{2};
    auto hold = [&](LineLogger& logger) {
        Holding holding(held);
        for (int i = 0; i < kEntries; ++i) logger.Print(std::to_string(i));
        --holdersLeft;
    };
    std::thread holderA(hold, std::ref(a)), holderB(hold, std::ref(b));
    std::thread flusher([&] {
        while (holdersLeft > 0) held.Flush();
    });
    holderA.join();
    holderB.join();
    flusher.join();
    held.Flush();

    std::vector<std::string> entries = Entries(pipe.Take());
    ASSERT_EQ(entries.size(), 2u * kEntries);
    int next[2] = {0, 0};
    for (const std::string& entry : entries) {
        int who = entry.starts_with("b ") ? 1 : 0;
        ASSERT_EQ(entry, (who ? "b " : "a ") + std::to_string(next[who])) << "out of order or broken";
        ++next[who];
    }
}

}  // namespace
}  // namespace platform::log
