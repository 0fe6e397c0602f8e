// Readers that share one descriptor each read the whole file from its start,
// whatever the others read meanwhile; a pipe is read as it comes.
#include "platform/http/files/opened_file_reader.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace platform::http {
namespace {

std::string ReadAll(OpenedFileReader& reader, size_t step) {
    std::string bytes(step, '\0');
    std::string all;
    for (;;) {
        io::IoResult read = reader.Read(bytes);
        all.append(bytes.data(), read.count);
        if (read.error) {
            EXPECT_TRUE(read.error->Is(ErrorKind::EndOfInput)) << read.error->text;
            return all;
        }
    }
}

TEST(OpenedFileReader, ReadersOfOneDescriptorEachReadTheWholeFile) {
    kzr::test::ScopedTempDir dir;
    std::string content;
    for (int i = 0; i < 5000; ++i) content += std::to_string(i) + ",";
    kzr::test::WriteFile(dir.File("f"), content);
    auto opened = OpenReadOnly(dir.File("f"));
    ASSERT_TRUE(opened);
    OpenedFileReader first(*opened, "f");
    OpenedFileReader second(*opened, "f");
    // The first reader's reads come between the second's.
    std::string buffer(1000, '\0');
    std::string firstBytes;
    io::IoResult read = first.Read(buffer);
    firstBytes.append(buffer.data(), read.count);
    EXPECT_EQ(ReadAll(second, 777), content);
    EXPECT_EQ(firstBytes + ReadAll(first, 4096), content);

    EXPECT_TRUE(first.Close());
    read = first.Read(buffer);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->text, "read f: file already closed");
}

TEST(OpenedFileReader, APipeIsReadAsItComes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    ::close(fds[1]);
    auto opened = OpenReadOnly("/proc/self/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);
    ASSERT_TRUE(opened);
    OpenedFileReader reader(*opened, "pipe");
    EXPECT_EQ(ReadAll(reader, 2), "abc");
}

}  // namespace
}  // namespace platform::http
