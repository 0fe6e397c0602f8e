/*
 * Checks file digests against known values and the reading of checksum files, on small files in a
 * temporary directory. A hasher is looked up by file extension, and the digest comes back as
 * lower-case hex text. Both file functions answer a missing file or a directory with empty text,
 * so callers get no separate error to handle.
 */
#include "jarvault/hasher.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace jarvault {
namespace {

using kzr::test::ScopedTempDir;
using kzr::test::WriteFile;

TEST(HasherTest, KnownDigestsOfStreamedFiles) {
    ScopedTempDir dir;
    WriteFile(dir.File("abc"), "abc");
    WriteFile(dir.File("big"), std::string(300000, 'a'));
    EXPECT_EQ(calculateFileChecksum(dir.File("abc"), *getHasher(".md5")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(calculateFileChecksum(dir.File("abc"), *getHasher(".sha1")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Longer than one read: the digest must span chunks.
    EXPECT_EQ(calculateFileChecksum(dir.File("big"), *getHasher(".sha1")), "521d84efcae113d000a147968b508e067cb60184");
    EXPECT_EQ(getHasher(".md5")->HexLength(), 32u);
    EXPECT_EQ(getHasher(".sha1")->HexLength(), 40u);
    // The lookup is case-sensitive and gives null for an extension it does not know, so a result
    // must be tested before it is dereferenced.
    EXPECT_EQ(getHasher(".SHA1"), nullptr);
    EXPECT_EQ(getHasher(""), nullptr);
}

TEST(HasherTest, UnreadableTargetsGiveEmptyText) {
    ScopedTempDir dir;
    EXPECT_EQ(calculateFileChecksum(dir.File("missing"), *getHasher(".md5")), "");
    EXPECT_EQ(calculateFileChecksum(dir.Path(), *getHasher(".md5")), "");
}

TEST(HasherTest, ReadFileChecksumTakesAtMostTheGivenBytes) {
    ScopedTempDir dir;
    WriteFile(dir.File("long"), std::string(40, 'f') + "  name\n");
    WriteFile(dir.File("short"), "abc");
    WriteFile(dir.File("empty"), "");
    // The file holds 47 bytes; the limit of 40 cuts off the seven of "  name\n".
    EXPECT_EQ(readFileChecksum(dir.File("long"), 40), std::string(40, 'f'));
    EXPECT_EQ(readFileChecksum(dir.File("short"), 40), "abc");
    EXPECT_EQ(readFileChecksum(dir.File("empty"), 40), "");
    EXPECT_EQ(readFileChecksum(dir.File("missing"), 40), "");
    EXPECT_EQ(readFileChecksum(dir.Path(), 40), "");
}

}  // namespace
}  // namespace jarvault
