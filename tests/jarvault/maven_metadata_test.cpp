/*
 * Checks how Maven versions are ordered, how the names of timestamped snapshot builds are taken
 * apart, and the two metadata documents made from them. The order decides how the artifact
 * document lists its versions and which it calls latest and release. The parsed builds are what
 * the snapshot document is made from. Both documents are compared as whole strings, so a change in
 * element order or indentation fails here as well as a wrong value.
 */
#include "jarvault/maven_metadata.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "jarvault/maven_version_order.h"

namespace jarvault {
namespace {

TEST(MavenVersionOrder, RanksAsMavenDoes) {
    // Each version sorts before the next one.
    const char* ascending[] = {"0.9",          "1-alpha-1", "1.0-alpha2", "1.0-beta", "1.0-m1", "1.0-rc1",
                               "1.0-SNAPSHOT", "1.0",       "1.0-sp1",    "1.0-zzz",  "1.0.1",  "1.1",
                               "1.2-SNAPSHOT", "1.2",       "1.10",       "2",        "10.0"};
    // Only neighbours are compared, but in both directions, so a comparison that gives the same
    // sign when its arguments are swapped is caught. Numbers count by value: 1.2 comes before
    // 1.10, and 2 before 10.0.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(compareMavenVersions(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compareMavenVersions(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Different spellings of one version must compare as 0: trailing zeros, the qualifiers ga and
    // final, letter case and leading zeros make no difference.
    const std::pair<const char*, const char*> equal[] = {{"1", "1.0"},       {"1.0", "1.0.0"},       {"1-ga", "1"},
                                                         {"1.0-final", "1"}, {"1.0-RC1", "1.0-rc1"}, {"01.2", "1.2"}};
    for (const auto& [a, b] : equal) EXPECT_EQ(compareMavenVersions(a, b), 0) << a << " = " << b;
}

// Directory names are outside input, and sorting needs a strict weak order:
// the order must hold across every triple of odd names, as it once did not
// ("1" <= "1-ga-5" <= "1.0.alpha", yet "1" > "1.0.alpha").
TEST(MavenVersionOrder, IsATotalOrderOnAnyNames) {
    // The list mixes ordinary versions with names that have empty parts, no digits or no
    // separators, and with the empty name.
    const char* names[] = {"1",         "1.0.alpha", "1-ga-5",     "1.0.1",     "1-ga",  "1.sp",  "1.0-zzz",
                           "1-alpha-1", "1.0.0.1",   "0",          "",          "-",     "ga",    "a",
                           "1a1",       "1..0",      "1-SNAPSHOT", "1.final.2", "1.x.0", "1.0.x", "01",
                           "1.00.1",    "1-rc-0",    "1.b",        "1-1",       "1_1"};
    // Reduces a result to -1, 0 or 1, so that swapped calls can be compared by sign alone,
    // whatever the size of the numbers returned.
    auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const char* a : names) {
        EXPECT_EQ(compareMavenVersions(a, a), 0) << a;
        for (const char* b : names) {
            int ab = sign(compareMavenVersions(a, b));
            EXPECT_EQ(ab, -sign(compareMavenVersions(b, a))) << a << " / " << b;
            for (const char* c : names) {
                int bc = sign(compareMavenVersions(b, c));
                // Ties belong to the premise, so this also proves that equality carries over: if a
                // equals b and b equals c, the triples (a, b, c) and (c, b, a) together force a to
                // equal c. The 26 names give 17576 triples.
                if (ab <= 0 && bc <= 0) {
                    EXPECT_LE(compareMavenVersions(a, c), 0) << a << " <= " << b << " <= " << c;
                }
            }
        }
    }
    std::vector<std::string> sorted(std::begin(names), std::end(names));
    // Testing for less than 0 makes equal versions, such as 1 and 1-ga, answer false both ways, as
    // std::sort requires.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return compareMavenVersions(a, b) < 0; });
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return compareMavenVersions(a, b) < 0;
    }));
}

TEST(SnapshotFile, ParsesTimestampedBuildsOnly) {
    // An expected value of nullopt means that the name must be refused.
    struct Case {
        const char* name;
        std::optional<SnapshotFile> expected;
    };
    // For demo and 1.1-SNAPSHOT, the name demo-1.1-20261218.033318-12-sources.jar gives build 12,
    // classifier sources, and a value in which the timestamp and build number replace SNAPSHOT.
    // The extension keeps its inner dots, as in tar.gz and pom.asc. A signature counts as a
    // build's file, but a checksum does not. Also refused are another artifact's name, a dash
    // inside the timestamp, and a missing build number, extension or classifier after its dash.
    const Case cases[] = {
        {"demo-1.1-20261218.033318-2.jar", SnapshotFile{"", "jar", "1.1-20261218.033318-2", "20261218.033318", 2}},
        {"demo-1.1-20261218.033318-12-sources.jar",
         SnapshotFile{"sources", "jar", "1.1-20261218.033318-12", "20261218.033318", 12}},
        {"demo-1.1-20261218.033318-2.tar.gz",
         SnapshotFile{"", "tar.gz", "1.1-20261218.033318-2", "20261218.033318", 2}},
        {"demo-1.1-20261218.033318-2.pom.asc",
         SnapshotFile{"", "pom.asc", "1.1-20261218.033318-2", "20261218.033318", 2}},
        {"demo-1.1-20261218.033318-2.jar.sha1", std::nullopt},
        {"demo-1.1-20261218.033318-2.jar.sha512", std::nullopt},
        {"demo-1.1-SNAPSHOT.jar", std::nullopt},
        {"maven-metadata.xml", std::nullopt},
        {"other-1.1-20261218.033318-2.jar", std::nullopt},
        {"demo-1.1-20261218-033318-2.jar", std::nullopt},
        {"demo-1.1-20261218.033318-.jar", std::nullopt},
        {"demo-1.1-20261218.033318-2", std::nullopt},
        {"demo-1.1-20261218.033318-2-.jar", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parseSnapshotFile("demo", "1.1-SNAPSHOT", c.name);
        // Stops the test on a mismatch, because the lines below read both optionals and only the
        // parsed one is tested before that.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->classifier, c.expected->classifier) << c.name;
        EXPECT_EQ(parsed->extension, c.expected->extension) << c.name;
        EXPECT_EQ(parsed->value, c.expected->value) << c.name;
        EXPECT_EQ(parsed->timestamp, c.expected->timestamp) << c.name;
        EXPECT_EQ(parsed->buildNumber, c.expected->buildNumber) << c.name;
    }
    // The same file name is refused when the version asked for is a release.
    EXPECT_FALSE(parseSnapshotFile("demo", "1.1", "demo-1.1-20261218.033318-2.jar")) << "not a SNAPSHOT version";
}

TEST(MavenMetadata, ArtifactLevelListsVersionsInOrderWithLatestAndRelease) {
    // The versions go in unsorted and come out in Maven order. The latest is the highest of them,
    // 2.0-SNAPSHOT, while the release is the highest that is no SNAPSHOT: 1.10, which a plain text
    // comparison would put below 1.9.
    EXPECT_EQ(
        artifactMetadata("com.example", "demo", {"1.10", "1.2-SNAPSHOT", "1.9", "2.0-SNAPSHOT"}, "20261218033318"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<metadata>\n"
        "  <groupId>com.example</groupId>\n"
        "  <artifactId>demo</artifactId>\n"
        "  <versioning>\n"
        "    <latest>2.0-SNAPSHOT</latest>\n"
        "    <release>1.10</release>\n"
        "    <versions>\n"
        "      <version>1.2-SNAPSHOT</version>\n"
        "      <version>1.9</version>\n"
        "      <version>1.10</version>\n"
        "      <version>2.0-SNAPSHOT</version>\n"
        "    </versions>\n"
        "    <lastUpdated>20261218033318</lastUpdated>\n"
        "  </versioning>\n"
        "</metadata>\n");
    for (const char* name : {"1.0", "1.0-é"}) EXPECT_TRUE(fitsMetadata(name)) << name;
    // Refused are the empty name, control characters, and bytes that are not valid UTF-8; \xc3
    // alone is a two-byte character cut short.
    for (const char* name : {"", "1.0\n", "1.0\x7f", "1.0\xff", "1.0\xc3"}) EXPECT_FALSE(fitsMetadata(name)) << name;
    // Only SNAPSHOTs: no release; names are escaped.
    std::string snapshots = artifactMetadata("a&b", "x<y", {"1-SNAPSHOT"}, "20261218033318");
    // Without a release the element is left out altogether, not written empty.
    EXPECT_EQ(snapshots.find("<release>"), std::string::npos);
    EXPECT_NE(snapshots.find("<groupId>a&amp;b</groupId>"), std::string::npos);
    EXPECT_NE(snapshots.find("<artifactId>x&lt;y</artifactId>"), std::string::npos);
}

TEST(MavenMetadata, SnapshotLevelNamesTheNewestBuildOfEachFile) {
    std::vector<SnapshotFile> builds;
    // The results are dereferenced unchecked, so each name here has to be one the parser accepts.
    for (const char* name : {"demo-1.1-20261218.033315-1.jar", "demo-1.1-20261218.033315-1.pom",
                             "demo-1.1-20261218.033318-2.pom", "demo-1.1-20261218.033318-2-sources.jar"})
        builds.push_back(*parseSnapshotFile("demo", "1.1-SNAPSHOT", name));
    // Builds are grouped by classifier and extension, and the newest of each group is listed. The
    // pom exists in builds 1 and 2, so 2 is named; the plain jar was only in build 1 and keeps
    // that value, although the snapshot element says 2. Each updated field is the build's own
    // timestamp without its dot, while lastUpdated is the time passed in.
    EXPECT_EQ(snapshotMetadata("com.example", "demo", "1.1-SNAPSHOT", builds, "20261218033320"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<metadata modelVersion=\"1.1.0\">\n"
              "  <groupId>com.example</groupId>\n"
              "  <artifactId>demo</artifactId>\n"
              "  <versioning>\n"
              "    <lastUpdated>20261218033320</lastUpdated>\n"
              "    <snapshot>\n"
              "      <timestamp>20261218.033318</timestamp>\n"
              "      <buildNumber>2</buildNumber>\n"
              "    </snapshot>\n"
              "    <snapshotVersions>\n"
              "      <snapshotVersion>\n"
              "        <extension>pom</extension>\n"
              "        <value>1.1-20261218.033318-2</value>\n"
              "        <updated>20261218033318</updated>\n"
              "      </snapshotVersion>\n"
              "      <snapshotVersion>\n"
              "        <classifier>sources</classifier>\n"
              "        <extension>jar</extension>\n"
              "        <value>1.1-20261218.033318-2</value>\n"
              "        <updated>20261218033318</updated>\n"
              "      </snapshotVersion>\n"
              "      <snapshotVersion>\n"
              "        <extension>jar</extension>\n"
              "        <value>1.1-20261218.033315-1</value>\n"
              "        <updated>20261218033315</updated>\n"
              "      </snapshotVersion>\n"
              "    </snapshotVersions>\n"
              "  </versioning>\n"
              "  <version>1.1-SNAPSHOT</version>\n"
              "</metadata>\n");
}

}  // namespace
}  // namespace jarvault
