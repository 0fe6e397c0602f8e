// Two clients deploying the same release at once, each sending the jar and
// then its checksums: whatever the interleaving, the repository ends with a
// jar and checksum files that agree, so a strict consumer accepts it.
#include <openssl/evp.h>

#include <thread>

#include <gtest/gtest.h>

#include "jarvault/hasher.h"
#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::ReadFile;

const std::string kVersionDir = "/org/projects/p/repositories/maven/releases/com/example/demo/1.0";
const std::string kJar = kVersionDir + "/demo-1.0.jar";

std::string Digest(const std::string& content, const EVP_MD* algorithm) {
    Hasher hasher(algorithm);
    hasher.Update(content);
    return hasher.FinishHex();
}

// One client's deploy: the jar, then its .sha1 and .md5, as Maven sends them.
void Deploy(JarvaultServer& server, const std::string& jar) {
    server.Send("PUT", kJar, {}, jar);
    server.Send("PUT", kJar + ".sha1", {}, Digest(jar, EVP_sha1()));
    server.Send("PUT", kJar + ".md5", {}, Digest(jar, EVP_md5()));
}

TEST(RacingDeploysTest, JarAndChecksumsAgreeAfterEveryRace) {
    JarvaultServer server({"-log", "1"});
    // Large enough that hashing the jar overlaps the other client's uploads.
    const std::string jars[] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')};
    for (int round = 0; round < 20; ++round) {
        std::thread first([&] { Deploy(server, jars[0]); });
        std::thread second([&] { Deploy(server, jars[1]); });
        first.join();
        second.join();
        std::string jar = ReadFile(server.Root() + kJar);
        ASSERT_TRUE(jar == jars[0] || jar == jars[1]) << "round " << round;
        EXPECT_EQ(ReadFile(server.Root() + kJar + ".sha1"), Digest(jar, EVP_sha1())) << "round " << round;
        EXPECT_EQ(ReadFile(server.Root() + kJar + ".md5"), Digest(jar, EVP_md5())) << "round " << round;
    }
}

}  // namespace
}  // namespace jarvault::test
