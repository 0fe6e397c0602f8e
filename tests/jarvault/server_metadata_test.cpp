// -metadata=server: the Maven metadata follows what is stored, whatever the
// order of uploads and deletes, and what clients send for it is dropped.
#include <openssl/evp.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jarvault/hasher.h"
#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::ReadFile;

// The directory of the artifact, which holds one directory per version. The metadata listing those
// versions lies beside them.
const std::string kArtifact = kRepo + "/com/example/demo";
const std::string kMetadata = kArtifact + "/maven-metadata.xml";

// Hashes the content in one piece and gives it as hex, the form in which the checksum files are
// served.
std::string Digest(const std::string& content, const EVP_MD* algorithm) {
    Hasher hasher(algorithm);
    hasher.Update(content);
    return hasher.FinishHex();
}

// The versions listed, in order.
std::vector<std::string> Listed(const std::string& metadata) {
    std::vector<std::string> versions;
    // Each round searches on from the end of the last match. The 9 is the length of "<version>",
    // so at then stands on the first character of the value, which runs up to the next "<".
    for (size_t at = 0; (at = metadata.find("<version>", at)) != std::string::npos;) {
        at += 9;
        versions.push_back(metadata.substr(at, metadata.find('<', at) - at));
    }
    return versions;
}

// Stores a jar and a POM. The POM is what gets the version listed, so a version deployed without
// it would be missing from the metadata.
void DeployVersion(JarvaultServer& server, const std::string& version) {
    std::string base = kArtifact + "/" + version + "/demo-" + version;
    EXPECT_EQ(server.Send("PUT", base + ".jar", {}, "jar " + version).status, 201);
    EXPECT_EQ(server.Send("PUT", base + ".pom", {}, "<project/>").status, 201);
}

TEST(ServerMetadataTest, RacingDeploysOfVersionsAreAllListedWithAgreeingChecksums) {
    // Log level 1 is the lowest above off; errors must still be logged for the check at the end to
    // mean anything.
    JarvaultServer server({"-metadata=server", "-log", "1"});
    std::vector<std::thread> deploys;
    std::vector<std::string> versions;
    // Twelve versions are enough to tell version order from text order: as text, 1.10 would come
    // before 1.2.
    for (int i = 1; i <= 12; ++i) versions.push_back("1." + std::to_string(i));
    // Each thread holds its own copy of the version and shares the server, which outlives the
    // threads because they are joined below.
    for (const auto& version : versions) deploys.emplace_back([&server, version] { DeployVersion(server, version); });
    // The metadata may be judged only after every upload has been answered.
    for (auto& deploy : deploys) deploy.join();

    auto answer = server.Send("GET", kMetadata);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(Listed(answer.body), versions);  // 1.1 ... 1.12 in version order
    EXPECT_NE(answer.body.find("<latest>1.12</latest>\n    <release>1.12</release>"), std::string::npos) << answer.body;
    const std::pair<const char*, const EVP_MD*> checksums[] = {
        {".md5", EVP_md5()}, {".sha1", EVP_sha1()}, {".sha256", EVP_sha256()}, {".sha512", EVP_sha512()}};
    // The checksums are compared with digests of the body just fetched, so one left over from an
    // earlier state of the racing metadata would show up.
    for (const auto& [extension, algorithm] : checksums)
        EXPECT_EQ(server.Send("GET", kMetadata + extension).body, Digest(answer.body, algorithm)) << extension;
    EXPECT_EQ(server.Log().find("[ERROR]"), std::string::npos) << server.Log();
}

TEST(ServerMetadataTest, DeletesAndOddTreesLeaveWhatCanBeResolved) {
    JarvaultServer server({"-metadata=server"});
    for (const char* version : {"1.0", "2.0", "3.0-SNAPSHOT"}) DeployVersion(server, version);
    // A version without a POM, a stray file and directory: none is listed.
    EXPECT_EQ(server.Send("PUT", kArtifact + "/4.0/demo-4.0.jar", {}, "jar").status, 201);
    EXPECT_EQ(server.Send("PUT", kArtifact + "/4.0/notes.txt", {}, "notes").status, 201);
    // A .pom file alone does not make a version: this name fits neither the artifact nor the
    // directory it lies in.
    EXPECT_EQ(server.Send("PUT", kArtifact + "/stray/other-1.pom", {}, "x").status, 201);
    EXPECT_EQ(Listed(server.Send("GET", kMetadata).body), (std::vector<std::string>{"1.0", "2.0", "3.0-SNAPSHOT"}));

    // The steps build on each other, each starting from the tree the last one left, so their order
    // matters.
    struct Step {
        std::string deleted;
        std::vector<std::string> listed;  // empty: no metadata left
    };
    const Step steps[] = {
        {kArtifact + "/2.0", {"1.0", "3.0-SNAPSHOT"}},
        {kMetadata, {"1.0", "3.0-SNAPSHOT"}},  // a client's delete: the server writes it again
        {kArtifact + "/3.0-SNAPSHOT/demo-3.0-SNAPSHOT.pom", {"1.0"}},
        {kArtifact + "/1.0", {}},
    };
    // Removing only the POM is enough to drop 3.0-SNAPSHOT, although its jar stays. Once 1.0 is
    // gone too, nothing can be listed, even with 4.0 and stray still on disk.
    for (const auto& step : steps) {
        EXPECT_EQ(server.Send("DELETE", step.deleted).status, 200) << step.deleted;
        auto answer = server.Send("GET", kMetadata);
        // With no version left the metadata goes away together with its checksum, instead of
        // staying behind as an empty list.
        if (step.listed.empty()) {
            EXPECT_EQ(answer.status, 404) << step.deleted;
            EXPECT_EQ(server.Send("GET", kMetadata + ".sha1").status, 404) << step.deleted;
        } else {
            EXPECT_EQ(Listed(answer.body), step.listed) << step.deleted;
            // The first listed version is 1.0 in each of these steps. It stays the release even
            // with 3.0-SNAPSHOT after it, since a snapshot never counts as one.
            EXPECT_NE(answer.body.find("<release>" + step.listed.front() + "</release>"), std::string::npos);
        }
    }
}

TEST(ServerMetadataTest, UploadedMetadataIsAnsweredAndDroppedAndIvyIsLeftAlone) {
    JarvaultServer server({"-metadata=server"});
    DeployVersion(server, "1.0");
    // Taken before the uploads, to be compared byte for byte afterwards.
    std::string kept = server.Send("GET", kMetadata).body;
    const std::pair<std::string, std::string> uploads[] = {
        {kMetadata, "<metadata><versioning><versions><version>9.9</ver"},  // malformed
        {kMetadata + ".sha1", "0000000000000000000000000000000000000000"},
        {kMetadata + ".sha512", "x"},
        {kArtifact + "/1.0/maven-metadata.xml", "<metadata/>"},
    };
    // Clients are told 201 even for malformed metadata, so a build tool that uploads its own copy
    // does not see its deploy fail.
    for (const auto& [path, body] : uploads) EXPECT_EQ(server.Send("PUT", path, {}, body).status, 201) << path;
    EXPECT_EQ(server.Send("GET", kMetadata).body, kept);
    EXPECT_EQ(server.Send("GET", kMetadata + ".sha1").body, Digest(kept, EVP_sha1()));
    // The upload into the directory of a release version was dropped as well, and the server
    // writes no metadata of its own there.
    EXPECT_EQ(server.Send("GET", kArtifact + "/1.0/maven-metadata.xml").status, 404);

    // An Ivy repository keeps what its clients send, metadata included.
    const std::string ivy = "/org/projects/p/repositories/ivy/r/com.example/demo/1.0";
    EXPECT_EQ(server.Send("PUT", ivy + "/demo-1.0.pom", {}, "<project/>").status, 201);
    EXPECT_EQ(server.Send("PUT", ivy + "/maven-metadata.xml", {}, "mine").status, 201);
    EXPECT_EQ(server.Send("GET", ivy + "/maven-metadata.xml").body, "mine");
    // Nor does the server add metadata one level up, where it would belong in a Maven repository.
    EXPECT_FALSE(std::filesystem::exists(server.Root() +
                                         "/org/projects/p/repositories/ivy/r/com.example/demo/maven-metadata.xml"));
}

TEST(ServerMetadataTest, SnapshotBuildsAreListedNewestFirst) {
    JarvaultServer server({"-metadata=server"});
    const std::string dir = kArtifact + "/1.1-SNAPSHOT";
    // Two builds of one snapshot, three seconds apart, each with a jar and a POM. The build number
    // is the last part of the name.
    for (const char* name : {"demo-1.1-20261218.033315-1.jar", "demo-1.1-20261218.033315-1.pom",
                             "demo-1.1-20261218.033318-2.jar", "demo-1.1-20261218.033318-2.pom"})
        EXPECT_EQ(server.Send("PUT", dir + "/" + name, {}, name).status, 201);
    std::string metadata = server.Send("GET", dir + "/maven-metadata.xml").body;
    EXPECT_NE(metadata.find("<timestamp>20261218.033318</timestamp>\n      <buildNumber>2</buildNumber>"),
              std::string::npos)
        << metadata;
    // Only the newest build is named; the files of the older one are still stored but no longer
    // mentioned.
    EXPECT_EQ(metadata.find("033315-1"), std::string::npos) << metadata;
    // One level up the snapshot appears once, under its directory's name, however many builds it
    // holds.
    EXPECT_EQ(Listed(server.Send("GET", kMetadata).body), std::vector<std::string>{"1.1-SNAPSHOT"});

    // Without the server's metadata setting, nothing is written for clients.
    JarvaultServer plain;
    DeployVersion(plain, "1.0");
    EXPECT_EQ(plain.Send("GET", kMetadata).status, 404);
}

}  // namespace
}  // namespace jarvault::test
