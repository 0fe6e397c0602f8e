// Bundles through the real service, with the MongoDB stand-in holding the
// records and the depot client stand-in printing a small tree.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dodozadi/internal/streaming/zip_listing.h"
#include "tests/platform/zip/zip_readers.h"
#include "tests/support/dodozadi_service.h"
#include "tests/support/mongo_standin.h"
#include "tests/support/print_block.h"

namespace dodozadi::streaming::testing {
namespace {

using db::test::MongoStandin;
using kzr::test::PrintBlock;
using kzr::test::RawResponse;
using kzr::test::ScopedTempDir;
using Files = std::vector<std::pair<std::string, std::string>>;  // entry name, content

// One record per line: the collection, a tab, then the document as JSON. "all" has no view_paths
// and so stands for the whole tree, while "bad" holds a number where a path string belongs, which
// makes its lookup fail after the record was found.
const char* kSeed =
    "asset_bundles\t{\"uuid\": \"all\"}\n"
    "asset_bundles\t{\"uuid\": \"main\", \"view_paths\": [\"//depot/main/...\"]}\n"
    "asset_bundles\t{\"uuid\": \"bad\", \"view_paths\": [5]}\n"
    "file_reviews\t{\"uuid\": \"review\", \"view_paths\": [\"//depot/main/...\", \"//depot/rel/...\"], "
    "\"head_commit_id\": \"1234\"}\n";

class BundleStreamTest : public ::testing::Test {
protected:
    // Runs after all members are initialised, so tree and root are ready although they are
    // declared further down. Parent directories are made first because the entries lie in
    // subdirectories such as main/.
    BundleStreamTest() {
        for (const auto& [path, content] : tree) {
            std::filesystem::create_directories(std::filesystem::path(root.File(path)).parent_path());
            kzr::test::WriteFile(root.File(path), content);
        }
    }

    // The service with the stand-ins on its PATH and in its settings, plus extra entries.
    std::unique_ptr<DodozadiService> Start(std::vector<std::string> extraEnv = {}, const std::string& dbUri = "") {
        std::vector<std::string> env = {"PATH=" + VxStandinDir() + ":" + std::getenv("PATH"),
                                        "KZR_DB_URI=" + (dbUri.empty() ? mongo.Uri() : dbUri), "KZR_DB_NAME=kzr",
                                        "VX_STANDIN_ROOT=" + root.Path(), "VX_STANDIN_RECORD=" + record()};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return std::make_unique<DodozadiService>(env);
    }

    std::string record() const { return work.File("vx-invocation"); }

    // Checks the archive with Info-ZIP and returns its entries.
    Files Unzip(const std::string& body) {
        kzr::test::WriteFile(work.File("bundle.zip"), body);
        // Two readers look at the same bytes: unzip -t verifies the checksums of the file on disk,
        // and the listing below parses the body in memory to give names and contents.
        zip_readers::ProgramRun tested = zip_readers::RunProgram({"unzip", "-t", work.File("bundle.zip")});
        EXPECT_EQ(tested.status, 0) << tested.output;
        zip_listing::Listing listing = zip_listing::List(body);
        EXPECT_EQ(listing.error, "");
        Files files;
        // The order of the archive is kept, so comparing the result with an expected list checks
        // the order of the entries too.
        for (const auto& entry : listing.entries) files.emplace_back(entry.name, entry.content);
        return files;
    }

    // Tests refer to these by index, so the order matters. The random bytes hardly compress, which
    // keeps the archive about as long as the content, and the blank lines ending notes.md must
    // survive the parsing of the print output.
    const Files tree = {
        {"a.txt", "hello\n"}, {"main/big.bin", kzr::test::RandomBytes(100000, 7)}, {"rel/notes.md", "# notes\n\n\n"}};
    ScopedTempDir root;
    ScopedTempDir work;
    MongoStandin mongo{kSeed};
};

// The base directory comes from the file name without its extension, so snap.zip puts a.txt at
// snap/depot/a.txt. The Content-Type is the request's type field, and is empty when the request
// has none.
TEST_F(BundleStreamTest, AnAssetBundleArrivesAsAZipOfItsViews) {
    struct Case {
        Fields fields;
        std::string contentType;
        Files files;
    };
    const std::vector<Case> cases = {
        {{{"asset_bundle", "all"}, {"filename", "snap.zip"}, {"type", "application/zip"}},
         "application/zip",
         {{"snap/depot/a.txt", tree[0].second},
          {"snap/depot/main/big.bin", tree[1].second},
          {"snap/depot/rel/notes.md", tree[2].second}}},
        // Without a file name, names start at the depot, not at "/".
        {{{"asset_bundle", "main"}}, "", {{"depot/main/big.bin", tree[1].second}}},
    };
    // Small writes from the depot client cut blocks and contents at many points.
    auto service = Start({"VX_STANDIN_PIECE=777"});
    for (const auto& c : cases) {
        std::string uri = "/stream?" + EncodeQuery(c.fields);
        RawResponse response = service->Get(uri);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), c.contentType);
        EXPECT_EQ(Unzip(response.body), c.files) << uri;
    }
    // One service answered both requests, so this covers the whole loop.
    EXPECT_EQ(service->Errors(), std::vector<std::string>{});
}

// The number of deflate workers comes from the environment; it changes
// nothing in the archive. A value that is not a number is logged and the
// default used; one above the CPUs at hand is lowered without a word.
TEST_F(BundleStreamTest, TheWorkerSettingLeavesTheArchiveAsItIs) {
    std::string text;
    // Repetitive text of at least 900000 bytes, so it compresses well and is about nine times the
    // size of big.bin, giving several workers something to share.
    for (int i = 0; text.size() < 900000; ++i) text += "line " + std::to_string(i % 1000) + " of a long file\n";
    kzr::test::WriteFile(root.File("main/long.txt"), text);
    // The long file was added on disk only, not to tree, so the full list is spelled out here. It
    // sorts between main/big.bin and rel/notes.md.
    const Files expected = {{"s/depot/a.txt", tree[0].second},
                            {"s/depot/main/big.bin", tree[1].second},
                            {"s/depot/main/long.txt", text},
                            {"s/depot/rel/notes.md", tree[2].second}};
    const std::string uri = "/stream?asset_bundle=all&filename=s.zip";
    std::string reference;
    for (std::string setting : {"", "1", "2", "4", "100000", "many", "0"}) {
        auto service = Start({"KZR_DODOZADI_BUNDLE_WORKERS=" + setting, "VX_STANDIN_PIECE=32768"});
        RawResponse response = service->Get(uri);
        EXPECT_EQ(response.status, 200) << setting;
        // Only the first setting, the empty one, is unpacked and compared with the expected files.
        // The later archives must equal it byte for byte, which is stricter than holding the same
        // entries.
        if (reference.empty()) {
            EXPECT_EQ(Unzip(response.body), expected);
            reference = response.body;
        }
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole archives.
        EXPECT_TRUE(response.body == reference) << setting;
        std::vector<std::string> logged;
        // "0" is a number but below the minimum of 1, so it is reported just like "many". The
        // empty setting counts as not set and logs nothing.
        if (setting == "many" || setting == "0") {
            logged.push_back("ERROR: KZR_DODOZADI_BUNDLE_WORKERS: \"" + setting +
                             "\" is not a number from 1 up, using 2");
        }
        EXPECT_EQ(service->Errors(), logged) << setting;
    }
}

// Follows one review from its record to the depot client's command line and environment. The views
// and the commit come from the record, the user and the ticket from the request, the port and the
// trust file from the service's settings.
TEST_F(BundleStreamTest, AFileReviewPrintsItsViewsAtItsCommitWithTheRequestsDepotEntries) {
    // The two inherited VX entries must not reach the depot client. They are given here so that
    // the checks at the end can notice them if they do.
    auto service = Start({"KZR_TESSEL_VXPORT=ssl:depot:1666", "KZR_TESSEL_TRUST_FILE=/etc/trust", "VXPORT=inherited",
                          "VXPASSWD=inherited"});
    std::string uri = "/stream?" + EncodeQuery({{"file_review", "review"}, {"vxuser", "alice"}, {"filename", "r.zip"}});

    RawResponse response = service->Get(uri, "X-VXTICKET: T1CK3T\r\n");

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(Unzip(response.body),
              (Files{{"r/depot/main/big.bin", tree[1].second}, {"r/depot/rel/notes.md", tree[2].second}}));
    std::vector<std::string> arguments, depotEntries;
    std::istringstream lines(kzr::test::ReadFile(record()));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("arg ")) arguments.push_back(line.substr(4));
        // The prefix picks the entries whose names begin with VX, and substr(4) drops only "env ".
        // Settings such as KZR_TESSEL_VXPORT do not match.
        if (line.starts_with("env VX")) depotEntries.push_back(line.substr(4));
    }
    // The recorded arguments begin with the program name, so "vx" comes before the options.
    EXPECT_EQ(arguments, (std::vector<std::string>{"vx", "-ztag", "-zlimitMap0=//depot/main/...",
                                                   "-zlimitMap1=//depot/rel/...", "print", "//...@1234"}));
    // The stand-in's own settings come first; the depot entries last, once each.
    std::vector<std::string> expected = {"VXPORT=ssl:depot:1666", "VXTRUST=/etc/trust", "VXPASSWD=T1CK3T",
                                         "VXUSER=alice"};
    // Must stop the test when it fails: the iterators below reach back four entries from the end
    // and would leave the vector if there were fewer.
    ASSERT_GE(depotEntries.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(depotEntries.end() - 4, depotEntries.end()), expected);
    for (auto entry = depotEntries.begin(); entry != depotEntries.end() - 4; ++entry) {
        EXPECT_TRUE(entry->starts_with("VX_STANDIN_")) << *entry;
    }
}

// The status is 200 even on failure, so the empty body and the log line are what tell a failed
// lookup apart.
TEST_F(BundleStreamTest, AFailedLookupAnswersAnEmptyBodyAndLogsOneLine) {
    struct Case {
        Fields fields;
        std::string error;  // after "ERROR (<uri>): "; a trailing "*" matches any rest
        bool mongoDown = false;
    };
    const std::vector<Case> cases = {
        {{{"asset_bundle", "nope"}}, "asset bundle not found: nope"},
        {{{"file_review", "nope"}}, "file review not found: nope"},
        {{{"asset_bundle", "bad"}}, "internal server error - *"},
        {{{"asset_bundle", "all"}}, "internal server error - *", true},
    };
    for (const auto& c : cases) {
        // The short selection timeout lets the case with no server fail after about 200 ms instead
        // of the much longer default.
        std::string down = db::test::UnreachableMongoUri() + "/?serverSelectionTimeoutMS=200";
        auto service = Start({}, c.mongoDown ? down : "");
        std::string uri = "/stream?" + EncodeQuery(c.fields);

        RawResponse response = service->Get(uri);

        EXPECT_EQ(response.status, 200) << uri;
        EXPECT_EQ(response.body, "");
        std::vector<std::string> errors = service->Errors();
        ASSERT_EQ(errors.size(), 1u) << uri;
        std::string expected = "ERROR (" + uri + "): " + c.error;
        // The star is cut off before comparing the start. As expected still counts it, the size
        // check asks for at least two characters of actual error text after the prefix.
        if (expected.ends_with("*")) {
            EXPECT_TRUE(errors[0].starts_with(expected.substr(0, expected.size() - 1))) << errors[0];
            EXPECT_GT(errors[0].size(), expected.size());
        } else {
            EXPECT_EQ(errors[0], expected);
        }
        EXPECT_FALSE(std::filesystem::exists(record())) << "the depot client ran";
    }
}

TEST_F(BundleStreamTest, ADepotClientFailingHalfWayLeavesAValidArchiveOfWhatItPrinted) {
    // Counts the bytes printed before the failure: the block and the 6 content bytes of a.txt,
    // then the block of big.bin and 1000 bytes of its content. The archive must therefore hold
    // a.txt in full and big.bin cut to 1000 bytes.
    size_t cut = PrintBlock("//depot/a.txt", 6).size() + 6 + PrintBlock("//depot/main/big.bin", 100000).size() + 1000;
    auto service = Start({"VX_STANDIN_FAIL_AFTER=" + std::to_string(cut), "VX_STANDIN_PIECE=4000"});
    std::string uri = "/stream?asset_bundle=all&filename=s.zip";

    RawResponse response = service->Get(uri);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(Unzip(response.body),
              (Files{{"s/depot/a.txt", "hello\n"}, {"s/depot/main/big.bin", tree[1].second.substr(0, 1000)}}));
    EXPECT_EQ(service->Errors(),
              std::vector<std::string>{"ERROR (" + uri + "): internal server error - exit status 1"});
}

TEST_F(BundleStreamTest, AClientThatGoesAwayGetsTheDepotClientKilled) {
    // The stand-in prints everything and then waits until it is killed.
    auto service = Start({"VX_STANDIN_HANG=1"});
    std::string uri = "/stream?asset_bundle=all";
    {
        // The connection lives only in this block. Leaving the block closes it, and that is how
        // the client goes away while the depot client still hangs.
        kzr::test::RawConnection connection(service->Port());
        ASSERT_TRUE(connection.Send(RawRequest("GET", uri)));
        // Most of the archive has arrived only once the stand-in has written
        // all it prints; leaving earlier could end it with a broken pipe
        // before the request's cancellation kills it.
        std::string received;
        // Four fifths of 100000 is 80000 bytes, counted together with the response headers.
        while (received.size() < tree[1].second.size() * 4 / 5) {
            std::string more = connection.ReadSome();
            // An empty read means that no more data will come, and without this stop the loop
            // would never end.
            ASSERT_NE(more, "") << "the archive stopped after " << received.size() << " bytes";
            received += more;
        }
        EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 200);
    }
    // Both messages are awaited before the log is read, because they may arrive after the
    // connection has closed. The search below accepts them in either order.
    ASSERT_TRUE(service->WaitForLog("internal server error - signal: killed"));
    ASSERT_TRUE(service->WaitForLog("request was cancelled"));
    std::vector<std::string> errors = service->Errors();
    for (const char* error : {"request was cancelled", "internal server error - signal: killed"}) {
        EXPECT_NE(std::find(errors.begin(), errors.end(), "ERROR (" + uri + "): " + error), errors.end()) << error;
    }

    // The request has left the counter, so a graceful stop ends the service.
    service->Process().Signal(SIGQUIT);
    EXPECT_EQ(service->Process().Wait().code, 0);
}

}  // namespace
}  // namespace dodozadi::streaming::testing
