/*
 * Checks what a LineLogger puts on its descriptor by handing it one end of a pipe or socket pair
 * and reading the other end. The layout tests write first and read afterwards, which works because
 * their few bytes fit into the pipe; the test with many threads reads alongside the writers. The
 * stamp changes with the clock, so entries are matched by pattern, and AppendStamp is compared
 * with the time taken around the call.
 */
#include "platform/log/line_logger.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace platform::log {
namespace {

// Collects what a logger writes to one end of a pipe.
class Capture {
public:
    Capture() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
    ~Capture() {
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    int WriteEnd() const { return fds_[1]; }
    // Works once per Capture. The write end is closed first because read reports the end of a
    // blocking pipe when no writer is left; with it open the loop would wait for ever after the
    // last byte.
    std::string Take() {
        close(fds_[1]);
        // Tells the destructor that this end is closed already; its number may belong to another
        // file by then.
        fds_[1] = -1;
        std::string all;
        char chunk[4096];
        for (ssize_t n; (n = read(fds_[0], chunk, sizeof chunk)) > 0;) all.append(chunk, n);
        return all;
    }

private:
    int fds_[2];
};

// The blank after the seconds is part of the stamp. There are no groups in it, so patterns built
// around it can number their own from 1.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST(LineLoggerTest, EntryIsPrefixStampTextAndNewline) {
    const std::tuple<Newline, std::string, std::string> cases[] = {
        {Newline::Always, "abc", "abc\n"},
        {Newline::Always, "abc\n", "abc\n\n"},
        {Newline::Always, "two\nlines", "two\nlines\n"},
        {Newline::Always, "", "\n"},
        {Newline::WhenMissing, "abc", "abc\n"},
        {Newline::WhenMissing, "abc\n", "abc\n"},
        {Newline::WhenMissing, "abc\n\n", "abc\n\n"},
    };
    for (const auto& [newline, text, tail] : cases) {
        Capture capture;
        LineLogger logger(capture.WriteEnd(), "4711 (5000): ", newline);
        logger.Print(text);
        std::string written = capture.Take();
        // [^]* also matches newlines, which '.' does not, so texts of several lines pass.
        EXPECT_TRUE(std::regex_match(written, std::regex("4711 \\(5000\\): " + kStamp + "[^]*"))) << written;
        EXPECT_TRUE(written.ends_with(" " + tail)) << written;
        // The pattern lets anything follow the stamp, so the size rules out extra text: for
        // "abc\n" it is 13 + 20 + 4 = 37 bytes.
        EXPECT_EQ(written.size(), std::string("4711 (5000): 2024/03/05 14:07:09 ").size() + tail.size());
    }
}

TEST(LineLoggerTest, StampIsLocalTime) {
    // A zone far from UTC, so a stamp in UTC would show.
    const char* saved = getenv("TZ");
    // Copied, since the setenv below may invalidate what getenv returned.
    std::string previous = saved ? saved : "";
    // In a POSIX zone the offset is what gets added to local time to reach UTC, so -9:30 lies nine
    // and a half hours ahead of UTC.
    setenv("TZ", "XYZ-9:30", 1);
    // localtime_r need not read TZ again by itself, so tzset follows each change of it.
    tzset();
    auto format = [](time_t t) {
        tm local{};
        localtime_r(&t, &local);
        char text[32];
        strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
        return std::string(text);
    };
    // The second may turn during AppendStamp, so a stamp equal to either reading is right.
    time_t before = time(nullptr);
    std::string stamp;
    AppendStamp(stamp);
    time_t after = time(nullptr);
    EXPECT_TRUE(stamp == format(before) || stamp == format(after)) << stamp;
    if (saved) setenv("TZ", previous.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(LineLoggerTest, EachEntryIsOneWriteEvenFromManyThreads) {
    // A datagram-like socket keeps the boundary of every write(2).
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    LineLogger logger(fds[1], "p: ", Newline::Always);
    constexpr int kThreads = 8, kEntries = 200;
    std::vector<std::string> messages;
    // Reads while the writers run: 1600 entries of 1033 bytes are more than a socket buffer
    // usually holds, and the writers would block without a reader. Each read returns one message.
    std::thread reader([&] {
        char message[8192];
        for (ssize_t n; (n = read(fds[0], message, sizeof message)) > 0;) messages.emplace_back(message, n);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            std::string text = "thread " + std::to_string(t) + " " + std::string(1000, 'a' + t);
            for (int i = 0; i < kEntries; ++i) logger.Print(text);
        });
    }
    for (auto& writer : writers) writer.join();
    // Closed after the last writer is done; this ends the reader's loop. Once the reader is
    // joined, messages can be used without a lock.
    close(fds[1]);
    reader.join();
    close(fds[0]);

    ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kEntries));
    // Group 2 is the first letter and \2{999} repeats it, so all 1000 letters come from one
    // thread; bytes mixed in from another entry break the match.
    const std::regex entry("p: " + kStamp + "thread (\\d) ([a-z])\\2{999}\n");
    for (const std::string& message : messages) {
        EXPECT_TRUE(std::regex_match(message, entry)) << message.substr(0, 80);
    }
}

// An entry whose write fails is dropped whole: nothing of it is written then
// or later, and the next entry goes out as usual.
TEST(LineLoggerTest, FailedWriteIsDroppedAndTheNextEntryWritten) {
    int fds[2];
    // Non-blocking, so that a full pipe fails a write with EAGAIN and an empty one ends the read
    // loops below while the write end is still open.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    size_t filled = 0;
    // Fills the pipe to the brim and counts the bytes, whatever its capacity.
    for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
    ASSERT_EQ(errno, EAGAIN);

    LineLogger logger(fds[1], "p: ", Newline::Always);
    logger.Print("dropped");
    std::string drained;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) drained.append(chunk, static_cast<size_t>(n));
    // Just the filler comes out: no part of the failed entry got in between.
    EXPECT_EQ(drained, std::string(filled, 'f'));

    logger.Print("kept");
    std::string written;
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<size_t>(n));
    EXPECT_TRUE(std::regex_match(written, std::regex("p: " + kStamp + "kept\n"))) << written;
    close(fds[0]);
    close(fds[1]);
}

TEST(LineLoggerTest, StandardErrorHasNoPrefixAndAddsMissingNewlines) {
    // Redirects descriptor 2 itself, so writes that bypass stdio are caught too.
    testing::internal::CaptureStderr();
    StandardError().Print("http: superfluous response.WriteHeader call");
    StandardError().Print("ends with newline\n");
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        written, std::regex(kStamp + "http: superfluous response.WriteHeader call\n" + kStamp + "ends with newline\n")))
        << written;
}

}  // namespace
}  // namespace platform::log
