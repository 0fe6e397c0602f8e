// Uploaded .md5 and .sha1 files checked against the artifact beside them.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

// Digests of "hello".
const std::string kHelloMd5 = "5d41402abc4b2a76b9719d911017c592";
// A SHA-1 digest is 20 bytes, so 40 hex digits; MD5 has 16 bytes and 32 digits. The cases below
// cut or replace digits against these lengths.
const std::string kHelloSha1 = "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d";

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct ChecksumCase {
    std::string name;
    std::string path;  // under kRepo, next to a.jar holding "hello"
    std::string body;
    int status;
};

// The artifact is uploaded first, since a checksum with no artifact beside it is accepted
// unchecked. The directory is made on disk so that /dir.sha1 has a directory as its target.
TEST(ChecksumVerificationTest, ComparesTheFirstHexBytesExactly) {
    JarvaultServer server;
    ASSERT_EQ(server.Send("PUT", kRepo + "/a.jar", {}, "hello").status, 201);
    std::filesystem::create_directories(server.Root() + kRepo + "/dir");

    // The rows depend on their order. Each path that is rejected was accepted in an earlier row,
    // so there is a known earlier body that must survive.
    const ChecksumCase cases[] = {
        {"sha1 followed by the name", "/a.jar.sha1", kHelloSha1 + "  a.jar\n", 201},
        {"md5 exactly", "/a.jar.md5", kHelloMd5, 201},
        {"upper-case digits", "/a.jar.sha1", Upper(kHelloSha1), 409},
        {"leading blank", "/a.jar.md5", " " + kHelloMd5, 409},
        {"39 digits", "/a.jar.sha1", kHelloSha1.substr(0, 39), 409},
        {"empty md5", "/a.jar.md5", "", 409},
        {"wrong digest", "/a.jar.md5", std::string(32, '0'), 409},
        {"upper-case extension is no checksum", "/a.jar.MD5", "junk", 201},
        {"upper-case name and extension", "/A.JAR.MD5", "junk", 201},
        {"other digests are not checked", "/a.jar.sha256", "junk", 201},
        {"signatures are not checked", "/a.jar.asc", "junk", 201},
        {"missing artifact", "/b.jar.sha1", "junk", 201},
        {"artifact is a directory", "/dir.sha1", "junk", 201},
        {"bare .md5 names its directory", "/dir/.md5", "junk", 201},
    };
    // Holds the last accepted body for each path. After the 39-digit upload fails, for example,
    // a.jar.sha1 must still hold the digest followed by the file name.
    std::map<std::string, std::string> stored;
    for (const ChecksumCase& c : cases) {
        auto response = server.Send("PUT", kRepo + c.path, {}, c.body);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.status == 409 ? "Conflict\n" : "") << c.name;
        // A rejected checksum leaves the one accepted before it.
        if (c.status == 201) stored[c.path] = c.body;
        EXPECT_EQ(kzr::test::ReadFile(server.Root() + kRepo + c.path), stored[c.path]) << c.name;
    }
    EXPECT_NE(server.Log().find("[ERROR] Checksum did not match!\n"), std::string::npos);
}

TEST(ChecksumVerificationTest, RejectedChecksumWithNothingBeforeLeavesNoFile) {
    JarvaultServer server;
    ASSERT_EQ(server.Send("PUT", kRepo + "/a.jar", {}, "hello").status, 201);
    auto response = server.Send("PUT", kRepo + "/a.jar.sha1", {}, std::string(40, '0'));
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(response.body, "Conflict\n");
    EXPECT_NE(server.Log().find("[ERROR] Checksum did not match!\n"), std::string::npos);
    // Comparing the whole directory also shows that the rejected upload left nothing behind under
    // another name.
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo), std::vector<std::string>{"a.jar"});
    EXPECT_EQ(server.Send("GET", kRepo + "/a.jar.sha1").status, 404);
}

TEST(ChecksumVerificationTest, DebugLinesShowBothDigests) {
    JarvaultServer server;
    ASSERT_EQ(server.Send("PUT", kRepo + "/a.jar", {}, "hello").status, 201);
    ASSERT_EQ(server.Send("PUT", kRepo + "/a.jar.sha1", {}, kHelloSha1 + "\n").status, 201);
    const std::string full = server.Root() + kRepo + "/a.jar";
    // The upload has 41 bytes, 40 digits and a newline, yet the logged size is 40: it counts the
    // digits compared and not the body.
    const std::string expected[] = {
        "[DEBUG] Checking .sha1 size 40\n",
        "[DEBUG] fullPath: " + full + ".sha1, hex: " + kHelloSha1 + "\n",
        "[DEBUG] targetPath: " + full + ", hex: " + kHelloSha1 + "\n",
        "[DEBUG] Checksum matched\n",
    };
    std::string log = server.Log();
    // Each search starts where the last line was found, so the lines must come in this order,
    // though others may stand between them.
    size_t at = 0;
    for (const std::string& line : expected) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
}

TEST(ChecksumVerificationTest, ChecksumBeforeArtifactAndCheckingOff) {
    JarvaultServer server;
    // With no artifact to compare, even text that is no digest is stored. The artifact uploaded
    // next is not held against it and gets 201 too.
    EXPECT_EQ(server.Send("PUT", kRepo + "/a.jar.sha1", {}, "not a digest").status, 201);
    EXPECT_EQ(server.Send("PUT", kRepo + "/a.jar", {}, "hello").status, 201);

    JarvaultServer unchecked({"-checksums=false"});
    ASSERT_EQ(unchecked.Send("PUT", kRepo + "/a.jar", {}, "hello").status, 201);
    EXPECT_EQ(unchecked.Send("PUT", kRepo + "/a.jar.sha1", {}, "wrong").status, 201);
    // A mismatch gave 201 above, and the missing debug line shows that the comparison was skipped
    // altogether.
    EXPECT_EQ(unchecked.Log().find("Checking"), std::string::npos);
}

}  // namespace
}  // namespace jarvault::test
