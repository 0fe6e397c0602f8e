// -immutable: a stored release never changes, while snapshots, metadata and
// identical retries pass.
#include <filesystem>

#include <gtest/gtest.h>

#include "jarvault/release_policy.h"
#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::ReadFile;
using kzr::test::ScopedTempDir;
using kzr::test::WriteFile;

// One path and what a second PUT with other bytes must do to it: overwrite the file when
// replaceable, or answer 409 and leave the first bytes in place.
struct ReplaceCase {
    std::string name;
    std::string path;  // under kRepo
    bool replaceable;
};

TEST(ImmutableReleasesTest, SecondDifferentUploadOfAReleaseIsRefused) {
    const ReplaceCase cases[] = {
        {"release jar", "/com/example/demo/1.0/demo-1.0.jar", false},
        {"release checksum", "/com/example/demo/1.0/demo-1.0.jar.sha1", false},
        {"release pom", "/com/example/demo/1.0/demo-1.0.pom", false},
        {"ivy release file", "/com.example/demo/1.0/ivy-1.0.xml", false},
        {"snapshot jar", "/com/example/demo/1.1-SNAPSHOT/demo-1.1-20261217.010203-1.jar", true},
        {"snapshot version metadata", "/com/example/demo/1.1-SNAPSHOT/maven-metadata.xml", true},
        {"artifact metadata", "/com/example/demo/maven-metadata.xml", true},
        {"metadata md5", "/com/example/demo/maven-metadata.xml.md5", true},
        {"metadata sha1", "/com/example/demo/maven-metadata.xml.sha1", true},
        {"metadata lookalike", "/com/example/demo/maven-metadata.xml.bak", false},
    };
    // One server takes all rows, so their files gather under one root; the directory check after
    // the loop relies on that.
    JarvaultServer server({"-immutable", "-checksums=false"});
    for (const ReplaceCase& c : cases) {
        const std::string target = kRepo + c.path;
        ASSERT_EQ(server.Send("PUT", target, {}, "first").status, 201) << c.name;
        // A retried deploy of the same bytes always passes.
        EXPECT_EQ(server.Send("PUT", target, {}, "first").status, 201) << c.name;
        // "second" is longer than "first", so a comparison of sizes alone would notice this
        // change. Files of equal length that differ are left to SameContentsComparesEveryByte.
        auto second = server.Send("PUT", target, {}, "second");
        if (c.replaceable) {
            EXPECT_EQ(second.status, 201) << c.name;
            EXPECT_EQ(ReadFile(server.Root() + target), "second") << c.name;
        } else {
            EXPECT_EQ(second.status, 409) << c.name;
            EXPECT_EQ(second.body, "Conflict, Artifact already exists\n") << c.name;
            EXPECT_EQ(ReadFile(server.Root() + target), "first") << c.name;
            // The log names the file by its path on disk, root included, while the response body
            // names no path.
            EXPECT_NE(server.Log().find("[ERROR] Artifact already exists " + server.Root() + target + "\n"),
                      std::string::npos)
                << c.name;
        }
    }
    // Three rows store into this directory; the ivy row goes to /com.example, a different one. The
    // exact list also catches a temporary file left by a refused upload.
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo + "/com/example/demo/1.0"),
              (std::vector<std::string>{"demo-1.0.jar", "demo-1.0.jar.sha1", "demo-1.0.pom"}));
}

TEST(ImmutableReleasesTest, OffByDefaultAndOnlyForStoredFiles) {
    const std::string jar = kRepo + "/com/example/demo/1.0/demo-1.0.jar";
    JarvaultServer plain;
    ASSERT_EQ(plain.Send("PUT", jar, {}, "first").status, 201);
    EXPECT_EQ(plain.Send("PUT", jar, {}, "second").status, 201);
    EXPECT_EQ(ReadFile(plain.Root() + jar), "second");

    // A directory in the way is no stored artifact: the upload fails as
    // without the flag.
    JarvaultServer immutable({"-immutable"});
    // Makes a directory at the very path of the jar. The PUT then has to end in 500, not 409,
    // because the conflict answer is kept for an existing file.
    std::filesystem::create_directories(immutable.Root() + jar);
    EXPECT_EQ(immutable.Send("PUT", jar, {}, "x").status, 500);
    // A refused release leaves nothing of the upload behind.
    ASSERT_EQ(immutable.Send("PUT", jar + ".md5", {}, "first").status, 201);
    ASSERT_EQ(immutable.Send("PUT", jar + ".md5", {}, "second").status, 409);
    // demo-1.0.jar in this list is the directory made above, not an uploaded file; the .md5 is the
    // one accepted upload.
    EXPECT_EQ(DirectoryNames(immutable.Root() + kRepo + "/com/example/demo/1.0"),
              (std::vector<std::string>{"demo-1.0.jar", "demo-1.0.jar.md5"}));
}

// A DELETE may not take a release away, alone or with the directory that
// holds it; snapshots and metadata stay deletable.
TEST(ImmutableReleasesTest, ReleasesCannotBeDeleted) {
    const std::string demo = kRepo + "/com/example/demo";
    // The first entry must stay the release jar, since the checks after the loop use stored[0]
    // both here and on the second server.
    const std::vector<std::string> stored = {
        demo + "/1.0/demo-1.0.jar",
        demo + "/1.0/demo-1.0.jar.sha1",
        demo + "/1.1-SNAPSHOT/demo-1.1-20261217.010203-1.jar",
        demo + "/1.1-SNAPSHOT/maven-metadata.xml",
        demo + "/maven-metadata.xml",
        demo + "/maven-metadata.xml.md5",
    };
    struct DeleteCase {
        std::string path;
        // When set, this is the release the log must name, which can lie below the deleted path.
        // Deleting /1.0 or /com must name demo-1.0.jar, although its .sha1 counts as a release
        // too.
        std::string heldRelease;  // empty: the removal goes ahead
    };
    // The order matters. The refused deletes run first, while snapshots and metadata are still
    // there, so /demo is refused for the one release directory it holds. The later rows then
    // remove all but 1.0, which is what the listing after the loop expects.
    const DeleteCase cases[] = {
        {demo + "/1.0/demo-1.0.jar", demo + "/1.0/demo-1.0.jar"},
        {demo + "/1.0/demo-1.0.jar.sha1", demo + "/1.0/demo-1.0.jar.sha1"},
        {demo + "/1.0", demo + "/1.0/demo-1.0.jar"},
        {demo + "/1.0/", demo + "/1.0/demo-1.0.jar"},
        {demo, demo + "/1.0/demo-1.0.jar"},
        {kRepo + "/com", demo + "/1.0/demo-1.0.jar"},
        {demo + "/1.0/missing.jar", ""},
        {demo + "/maven-metadata.xml.md5", ""},
        {demo + "/1.1-SNAPSHOT/demo-1.1-20261217.010203-1.jar", ""},
        {demo + "/1.1-SNAPSHOT", ""},
        {demo + "/maven-metadata.xml", ""},
    };
    JarvaultServer server({"-immutable", "-checksums=false"});
    for (const std::string& path : stored) ASSERT_EQ(server.Send("PUT", path, {}, "stored").status, 201) << path;
    for (const DeleteCase& c : cases) {
        auto answer = server.Send("DELETE", c.path);
        // A path that never existed also lands here: deleting missing.jar answers 200, just like a
        // real removal.
        if (c.heldRelease.empty()) {
            EXPECT_EQ(answer.status, 200) << c.path;
            EXPECT_FALSE(std::filesystem::exists(server.Root() + c.path)) << c.path;
            continue;
        }
        EXPECT_EQ(answer.status, 409) << c.path;
        EXPECT_EQ(answer.body, "Conflict, Release cannot be deleted\n") << c.path;
        EXPECT_NE(server.Log().find("[ERROR] Release cannot be deleted " + server.Root() + c.heldRelease + "\n"),
                  std::string::npos)
            << c.path;
    }
    // The releases are all there, and a PUT of other content is still refused.
    EXPECT_EQ(DirectoryNames(server.Root() + demo), (std::vector<std::string>{"1.0"}));
    EXPECT_EQ(ReadFile(server.Root() + stored[0]), "stored");
    EXPECT_EQ(server.Send("PUT", stored[0], {}, "other").status, 409);

    // Without the flag a release goes like any file.
    JarvaultServer plain({"-checksums=false"});
    // This server has its own temporary root, so the jar has to be stored again before its
    // directory can be deleted.
    ASSERT_EQ(plain.Send("PUT", stored[0], {}, "stored").status, 201);
    EXPECT_EQ(plain.Send("DELETE", demo + "/1.0").status, 200);
    EXPECT_FALSE(std::filesystem::exists(plain.Root() + demo + "/1.0"));
}

// A path is a release unless an element ends in exactly "-SNAPSHOT" or the last element is
// maven-metadata.xml, alone or with a checksum extension. So "a-1.0-SNAPSHOT.jar" under 1.0 is a
// release, because that element ends in ".jar", and so are the lower-case and plural spellings. An
// .asc beside the metadata is protected, and so is the empty path: what matches no exception
// counts as a release.
TEST(ReleasePolicyTest, SnapshotElementsAndMetadataAreNoReleases) {
    const std::pair<std::string, bool> cases[] = {
        {"g/a/1.0/a-1.0.jar", true},
        {"g/a/1.0-SNAPSHOT/a-1.0-20261217.010203-1.jar", false},
        {"g/a/1.0-SNAPSHOT", false},
        {"g/a-SNAPSHOT/1.0/x.jar", false},
        {"g/a/1.0/a-1.0-SNAPSHOT.jar", true},
        {"g/a/1.0-snapshot/a.jar", true},
        {"g/a/1.0-SNAPSHOTS/a.jar", true},
        {"g/a/maven-metadata.xml", false},
        {"g/a/maven-metadata.xml.sha256", false},
        {"g/a/maven-metadata.xml.asc", true},
        {"g/a/maven-metadata.xml/x", true},
        {"maven-metadata.xml", false},
        {"", true},
    };
    for (const auto& [path, release] : cases) EXPECT_EQ(isReleasePath(path), release) << path;
}

TEST(ReleasePolicyTest, SameContentsComparesEveryByte) {
    ScopedTempDir dir;
    const std::string big(200000, 'x');
    std::string bigChanged = big;
    // Changes just the last of 200000 bytes, so the length stays equal and a comparison that stops
    // early would miss it.
    bigChanged.back() = 'y';
    WriteFile(dir.File("big"), big);
    WriteFile(dir.File("big-copy"), big);
    WriteFile(dir.File("big-changed"), bigChanged);
    WriteFile(dir.File("prefix"), big.substr(0, 65536));
    WriteFile(dir.File("empty"), "");
    WriteFile(dir.File("empty-too"), "");
    EXPECT_TRUE(sameContents(dir.File("big"), dir.File("big-copy")));
    EXPECT_FALSE(sameContents(dir.File("big"), dir.File("big-changed")));
    // Checked in both orders, because the shorter file matches the longer one for all of its 65536
    // bytes; whichever comes first, running out of one file must not count as equal.
    EXPECT_FALSE(sameContents(dir.File("big"), dir.File("prefix")));
    EXPECT_FALSE(sameContents(dir.File("prefix"), dir.File("big")));
    EXPECT_TRUE(sameContents(dir.File("empty"), dir.File("empty-too")));
    // A file that cannot be read differs even from an empty one. Otherwise a failed read could
    // pass for an identical retry.
    EXPECT_FALSE(sameContents(dir.File("empty"), dir.File("missing")));
    EXPECT_FALSE(sameContents(dir.File("big"), dir.Path()));
}

}  // namespace
}  // namespace jarvault::test
