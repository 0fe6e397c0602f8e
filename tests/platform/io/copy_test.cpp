// Copying a source into a sink, and a window of a file.
#include "platform/io/copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace platform::io {
namespace {

// Hands out scripted reads, one per call.
class ScriptedReader : public Reader {
public:
    explicit ScriptedReader(std::deque<std::pair<std::string, std::optional<Error>>> reads)
        : reads_(std::move(reads)) {}
    IoResult Read(std::span<char> buffer) override {
        // Once the script is used up, further reads report the end of input.
        if (reads_.empty()) return {0, EndOfInput()};
        auto [bytes, error] = std::move(reads_.front());
        reads_.pop_front();
        // Nothing is split here, so a scripted piece must fit the caller's buffer.
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        // Bytes and an error may come back from the same read, which is the case Copy has to get
        // right.
        return {bytes.size(), error};
    }

private:
    std::deque<std::pair<std::string, std::optional<Error>>> reads_;
};

// Takes bytes until it has `limit`, then fails.
class FullWriter : public Writer {
public:
    explicit FullWriter(size_t limit) : limit_(limit) {}
    IoResult Write(std::string_view data) override {
        // A write that would pass the limit is refused whole, so bytes never holds part of a
        // piece.
        if (bytes.size() + data.size() > limit_) return {0, Error("write: no space left on device")};
        bytes.append(data);
        return {data.size(), std::nullopt};
    }
    std::string bytes;

private:
    size_t limit_;
};

TEST(Copy, WritesTheBytesOfAFailingReadBeforeItsErrorCounts) {
    char buffer[16];
    StringWriter sink;
    // The second read brings "de" together with its error; both bytes must reach the sink before
    // Copy reports the failure.
    ScriptedReader source({{"abc", std::nullopt}, {"de", Error("read: connection reset")}});
    auto copied = Copy(source, sink, buffer);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text, "read: connection reset");
    EXPECT_EQ(sink.bytes, "abcde");

    ScriptedReader ending({{"abc", std::nullopt}, {"de", EndOfInput()}});
    StringWriter whole;
    // The end of input is the normal end of a copy: the result is the total, 3 + 2 = 5, even
    // though the end came along with data.
    EXPECT_EQ(Copy(ending, whole, buffer), 5u);
    EXPECT_EQ(whole.bytes, "abcde");

    ScriptedReader more({{"abc", std::nullopt}, {"de", std::nullopt}});
    // "abc" fits into 4, but "de" would make 5, so the sink's error ends the copy with "abc"
    // written.
    FullWriter full(4);
    copied = Copy(more, full, buffer);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text, "write: no space left on device");
    EXPECT_EQ(full.bytes, "abc");
}

TEST(CopyFileWindow, ReadsTheWindowInPiecesAndLeavesTheOffset) {
    kzr::test::ScopedTempDir dir;
    kzr::test::WriteFile(dir.File("f"), "0123456789");
    int fd = ::open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Smaller than the windows, so 7 bytes take reads of 3, 3 and 1.
    char buffer[3];

    StringWriter window;
    IoResult copied = CopyFileWindow(fd, 2, 7, window, buffer);
    EXPECT_TRUE(copied.ok());
    EXPECT_EQ(copied.count, 7u);
    EXPECT_EQ(window.bytes, "2345678");
    // The descriptor's own offset is untouched, so its other users are not disturbed.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);

    StringWriter past;
    // The window would end at 16 but the file ends at 10: 4 bytes are copied, and the missing 6
    // are an error.
    copied = CopyFileWindow(fd, 6, 10, past, buffer);
    EXPECT_EQ(copied.count, 4u);
    ASSERT_TRUE(copied.error);
    EXPECT_TRUE(copied.error->Is(ErrorKind::UnexpectedEnd));
    EXPECT_EQ(copied.error->text, "unexpected EOF");
    EXPECT_EQ(past.bytes, "6789");

    FullWriter full(4);
    copied = CopyFileWindow(fd, 0, 10, full, buffer);
    // The count covers what the sink took, not what was read: the first 3 bytes fit, and the next
    // 3 would make 6 against a limit of 4.
    EXPECT_EQ(copied.count, 3u);
    EXPECT_EQ(copied.error->text, "write: no space left on device");
    ::close(fd);
}

}  // namespace
}  // namespace platform::io
