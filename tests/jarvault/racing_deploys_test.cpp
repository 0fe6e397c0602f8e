// Two clients deploying the same release at once, each sending the jar and
// then its checksums: whatever the interleaving, the repository ends with a
// jar and checksum files that agree, so a strict consumer accepts it; also
// through two processes that share the root and a lock directory.
#include <openssl/evp.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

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

// Two processes on one root with a shared lock directory take turns as the
// threads of one do: racing deploys through either end with a jar and
// checksums that agree, and under -immutable one of two racing deploys of
// different content is refused.
TEST(RacingDeploysTest, TwoProcessesOnOneRootTakeTurns) {
    kzr::test::ScopedTempDir shared;
    std::filesystem::create_directories(shared.File("root"));
    const std::vector<std::string> flags = {"-log", "1", "-lock-dir", shared.File("locks")};
    JarvaultServer first(flags, shared.File("root"));
    JarvaultServer second(flags, shared.File("root"));
    const std::string jars[] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'b')};
    for (int round = 0; round < 20; ++round) {
        std::thread one([&] { Deploy(first, jars[0]); });
        std::thread other([&] { Deploy(second, jars[1]); });
        one.join();
        other.join();
        std::string jar = ReadFile(shared.File("root") + kJar);
        ASSERT_TRUE(jar == jars[0] || jar == jars[1]) << "round " << round;
        EXPECT_EQ(ReadFile(shared.File("root") + kJar + ".sha1"), Digest(jar, EVP_sha1())) << "round " << round;
        EXPECT_EQ(ReadFile(shared.File("root") + kJar + ".md5"), Digest(jar, EVP_md5())) << "round " << round;
    }

    std::vector<std::string> immutable = flags;
    immutable.push_back("-immutable");
    JarvaultServer keeping(immutable, shared.File("root"));
    JarvaultServer alsoKeeping(immutable, shared.File("root"));
    for (int round = 0; round < 10; ++round) {
        std::string release = kVersionDir + "/race-" + std::to_string(round) + ".jar";
        int statuses[2] = {};
        std::thread one([&] { statuses[0] = keeping.Send("PUT", release, {}, jars[0]).status; });
        std::thread other([&] { statuses[1] = alsoKeeping.Send("PUT", release, {}, jars[1]).status; });
        one.join();
        other.join();
        std::multiset<int> seen(std::begin(statuses), std::end(statuses));
        ASSERT_EQ(seen, (std::multiset<int>{201, 409})) << "round " << round;
        EXPECT_EQ(ReadFile(shared.File("root") + release), jars[statuses[0] == 201 ? 0 : 1]) << "round " << round;
    }
}

}  // namespace
}  // namespace jarvault::test
