// Lookups of bundle records through the data provider against the MongoDB
// stand-in: found, not found, every decoding rule, and the environment.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/db/data_provider.h"
#include "tests/dodozadi/internal/streaming/db/recording_logger.h"
#include "tests/support/mongo_standin.h"

namespace dodozadi::streaming::db::test {
namespace {

using platform::ErrorKind;
using platform::sync::Context;
using Paths = std::vector<std::string>;

// One seeded document and what its lookup gives. An empty error means the
// lookup succeeds; otherwise the error text must contain it.
struct DecodingRow {
    // Chooses the provider call in the decoding test: "asset_bundles" rows go through
    // GetAssetBundle, and a row with another value goes through GetFileReview.
    const char* collection;
    // Has to be unique within its collection, because the lookup by uuid is the only link between
    // a row and its document. It also labels the row in failure output.
    const char* uuid;
    // Seed() pastes this text after the uuid member and a comma, then adds the closing brace, so
    // it has to hold at least one member and no outer braces.
    const char* fields;  // extended JSON members after "uuid"
    // Compared only when the row expects success. It stays empty where the list is missing, null,
    // undefined or empty, because these lookups succeed with no paths.
    Paths viewPaths;
    // Tells an absent commit from an empty one: a missing, null or undefined field gives nullopt,
    // while "" in the document gives "". Asset bundle rows leave it unset, since the test copies a
    // commit only from a file review.
    std::optional<std::string> headCommitId;
    // Matched as a substring, so a row can give the full text with the key, such as "view_paths.0:
    // cannot decode boolean", or just the part about the type.
    const char* error = "";
};

// Built once, on the first call, and shared by Seed() and the decoding test, so a new row is both
// seeded and checked without a second edit.
const std::vector<DecodingRow>& DecodingRows() {
    static const std::vector<DecodingRow> rows = {
        // Asset bundles: the list of view paths.
        {"asset_bundles",
         "texts",
         R"("view_paths": ["//depot/main/...", "//depot/rel/..."], "owner": 7)",
         {"//depot/main/...", "//depot/rel/..."},
         {}},
        {"asset_bundles", "missing", R"("name": "x")", {}, {}},
        {"asset_bundles", "null-list", R"("view_paths": null)", {}, {}},
        {"asset_bundles", "undefined-list", R"("view_paths": {"$undefined": true})", {}, {}},
        {"asset_bundles", "empty-list", R"("view_paths": [])", {}, {}},
        {"asset_bundles",
         "text-like-elements",
         R"("view_paths": [{"$symbol": "sym"}, null, {"$undefined": true}, )"
         R"({"$binary": {"base64": "YWJj", "subType": "00"}}, {"$binary": {"base64": "ZGU=", "subType": "02"}}])",
         {"sym", "", "", "abc", "de"},
         {}},
        {"asset_bundles", "mixed-case-key", R"("View_Paths": ["//a/..."])", {"//a/..."}, {}},
        {"asset_bundles", "unicode-lower-case-key", "\"V\u0130EW_PATHS\": [\"//i/...\"]", {"//i/..."}, {}},
        {"asset_bundles", "other-key", R"("view_paths_x": 5)", {}, {}},
        {"asset_bundles",
         "int-element",
         R"("view_paths": ["//a/...", 5])",
         {},
         {},
         "error decoding key view_paths.1: cannot decode 32-bit integer"},
        {"asset_bundles", "bool-element", R"("view_paths": [true])", {}, {}, "view_paths.0: cannot decode boolean"},
        {"asset_bundles",
         "oid-element",
         R"("view_paths": [{"$oid": "0123456789abcdef01234567"}])",
         {},
         {},
         "cannot decode ObjectID"},
        {"asset_bundles",
         "date-element",
         R"("view_paths": [{"$date": {"$numberLong": "5"}}])",
         {},
         {},
         "cannot decode UTC datetime"},
        {"asset_bundles",
         "document-element",
         R"("view_paths": [{"a": "b"}])",
         {},
         {},
         "cannot decode embedded document"},
        {"asset_bundles", "array-element", R"("view_paths": [["a"]])", {}, {}, "cannot decode array"},
        {"asset_bundles",
         "uuid-binary-element",
         R"("view_paths": [{"$binary": {"base64": "YWJj", "subType": "04"}}])",
         {},
         {},
         "cannot decode binary subtype 4"},
        {"asset_bundles",
         "single-string",
         R"("view_paths": "//a/...")",
         {},
         {},
         "error decoding key view_paths: cannot decode string"},
        {"asset_bundles",
         "document-list",
         R"("view_paths": {"0": "//a/..."})",
         {},
         {},
         "cannot decode embedded document"},
        {"asset_bundles", "number-list", R"("view_paths": 5)", {}, {}, "cannot decode 32-bit integer"},
        // File reviews: the list and the optional commit.
        {"file_reviews", "commit", R"("view_paths": ["//a/..."], "head_commit_id": "1234")", {"//a/..."}, "1234"},
        {"file_reviews", "no-commit", R"("view_paths": ["//a/..."])", {"//a/..."}, std::nullopt},
        {"file_reviews", "null-commit", R"("head_commit_id": null)", {}, std::nullopt},
        {"file_reviews", "undefined-commit", R"("head_commit_id": {"$undefined": true})", {}, std::nullopt},
        {"file_reviews", "empty-commit", R"("head_commit_id": "")", {}, ""},
        {"file_reviews", "symbol-commit", R"("head_commit_id": {"$symbol": "77"})", {}, "77"},
        {"file_reviews",
         "binary-commit",
         R"("head_commit_id": {"$binary": {"base64": "OTk=", "subType": "00"}})",
         {},
         "99"},
        {"file_reviews", "mixed-case-commit", R"("Head_Commit_Id": "5")", {}, "5"},
        {"file_reviews",
         "int-commit",
         R"("head_commit_id": 1234)",
         {},
         {},
         "error decoding key head_commit_id: cannot decode 32-bit integer"},
        {"file_reviews", "bool-commit", R"("head_commit_id": false)", {}, {}, "cannot decode boolean"},
        {"file_reviews", "bad-list", R"("view_paths": [1.5], "head_commit_id": "1")", {}, {}, "cannot decode double"},
    };
    return rows;
}

// Produces one line per document: collection, tab, extended JSON, newline. The row "missing"
// becomes asset_bundles, a tab, then {"uuid": "missing", "name": "x"}. A collection may carry a
// database prefix, as in reviews_db.file_reviews.
std::string Seed() {
    std::string seed;
    for (const DecodingRow& row : DecodingRows()) {
        // The first operand has to be a std::string, because two character pointers cannot be
        // joined with +. The uuid is inserted without escaping, so it may not contain quotes or
        // backslashes.
        seed += std::string(row.collection) + "\t{\"uuid\": \"" + row.uuid + "\", " + row.fields + "}\n";
    }
    // Bound to one database, and a second document with a uuid already seeded.
    seed += "reviews_db.file_reviews\t{\"uuid\": \"db-bound\", \"head_commit_id\": \"9\"}\n";
    // Has to come after the loop: the test for two documents with one uuid expects the paths of
    // the "texts" row, which is seeded first.
    seed += "asset_bundles\t{\"uuid\": \"texts\", \"view_paths\": [\"//second/...\"]}\n";
    // A uuid stored as binary never equals the requested string.
    seed += "asset_bundles\t{\"uuid\": {\"$binary\": {\"base64\": \"YWJj\", \"subType\": \"04\"}}}\n";
    return seed;
}

class RecordLookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standin_ = new MongoStandin(Seed()); }
    static void TearDownTestSuite() {
        delete standin_;
        standin_ = nullptr;
    }

    // Sets both variables again before each test, because some tests replace or remove them. A
    // failed assertion here also keeps the test body from running against a server that is not
    // ready.
    void SetUp() override {
        ASSERT_TRUE(standin_->Ready());
        setenv("KZR_DB_URI", standin_->Uri().c_str(), 1);
        setenv("KZR_DB_NAME", "bundles", 1);
    }
    void TearDown() override {
        unsetenv("KZR_DB_URI");
        unsetenv("KZR_DB_NAME");
    }

    static MongoStandin* standin_;
    // Declared before provider_, whose initializer takes it. Members are built in declaration
    // order and destroyed in reverse, so the logger exists for the provider's whole life.
    RecordingLogger logger_;
    std::unique_ptr<DataProvider> provider_ = NewDataProvider(logger_);
};

// Stays null until SetUpTestSuite runs, so no server is started during static initialization.
MongoStandin* RecordLookupTest::standin_ = nullptr;

TEST_F(RecordLookupTest, DecodesEachSeededDocumentByTheRules) {
    for (const DecodingRow& row : DecodingRows()) {
        SCOPED_TRACE(row.uuid);
        // Starts out as success, so only a failed lookup has to assign it.
        platform::Status status;
        Paths viewPaths;
        std::optional<std::string> headCommitId;
        // Converted to std::string to compare the text, since == on two character pointers would
        // compare addresses.
        if (std::string(row.collection) == "asset_bundles") {
            auto bundle = provider_->GetAssetBundle(Context::Background(), row.uuid);
            if (bundle) viewPaths = bundle->ViewPaths;
            else status = std::unexpected(bundle.error());
        } else {
            auto review = provider_->GetFileReview(Context::Background(), row.uuid);
            if (review) {
                viewPaths = review->ViewPaths;
                headCommitId = review->HeadCommitId;
            } else {
                status = std::unexpected(review.error());
            }
        }
        if (*row.error == '\0') {
            // Stops the whole test at the first row that fails unexpectedly. The error text is
            // read only in that case, as a successful status has none.
            ASSERT_TRUE(status) << status.error().text;
            EXPECT_EQ(viewPaths, row.viewPaths);
            EXPECT_EQ(headCommitId, row.headCommitId);
        } else {
            ASSERT_FALSE(status);
            // A document that exists but cannot be decoded has to stay distinguishable from one
            // that was not found.
            EXPECT_NE(status.error().kind, kNoDocument);
            EXPECT_NE(status.error().text.find(row.error), std::string::npos) << status.error().text;
        }
    }
    // Decoding failures go back to the caller and are not logged as well.
    EXPECT_TRUE(logger_.entries.empty());
}

TEST_F(RecordLookupTest, NoMatchGivesTheDistinctNoDocumentError) {
    auto bundle = provider_->GetAssetBundle(Context::Background(), "no-such-uuid");
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().kind, kNoDocument);
    EXPECT_EQ(bundle.error().text, "mongo: no documents in result");

    // A record of the other collection and a uuid stored as binary do not match either.
    EXPECT_EQ(provider_->GetFileReview(Context::Background(), "texts").error().kind, kNoDocument);
    // The binary uuid holds the same bytes that the "text-like-elements" row decodes to "abc", so
    // the lookup fails on the type of the value and not on its content.
    EXPECT_EQ(provider_->GetAssetBundle(Context::Background(), "abc").error().kind, kNoDocument);
    EXPECT_TRUE(logger_.entries.empty());
}

TEST_F(RecordLookupTest, TwoDocumentsWithOneUuidGiveTheFirstTheServerReturns) {
    auto bundle = provider_->GetAssetBundle(Context::Background(), "texts");
    ASSERT_TRUE(bundle) << bundle.error().text;
    EXPECT_EQ(bundle->ViewPaths, (Paths{"//depot/main/...", "//depot/rel/..."}));
}

TEST_F(RecordLookupTest, ReadsConnectionStringAndDatabaseAtEveryLookup) {
    // SetUp selected the database "bundles", and this document was seeded only into reviews_db.
    EXPECT_EQ(provider_->GetFileReview(Context::Background(), "db-bound").error().kind, kNoDocument);
    // The provider built before this change is used again, so finding the record shows that the
    // name is not kept from construction or from the first lookup.
    setenv("KZR_DB_NAME", "reviews_db", 1);
    auto review = provider_->GetFileReview(Context::Background(), "db-bound");
    ASSERT_TRUE(review) << review.error().text;
    EXPECT_EQ(review->HeadCommitId, "9");

    // An empty string, a text without a scheme and a scheme without a host each fail as a URI
    // error, not as a missing record.
    for (const char* uri : {"", "not-a-uri", "mongodb://"}) {
        SCOPED_TRACE(uri);
        setenv("KZR_DB_URI", uri, 1);
        auto failed = provider_->GetFileReview(Context::Background(), "db-bound");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::Other);
        EXPECT_NE(failed.error().text.find("error parsing uri"), std::string::npos) << failed.error().text;
    }
    // With the variable removed altogether the lookup has to fail too. The kind and text of that
    // error are left open here.
    unsetenv("KZR_DB_URI");
    EXPECT_FALSE(provider_->GetFileReview(Context::Background(), "db-bound"));
}

TEST_F(RecordLookupTest, UnreachableServerFailsWithAnErrorThatIsNotNoDocument) {
    // The short timeouts, in milliseconds, keep the test from sitting through the driver's much
    // longer default server selection. The slash separates the host from the options.
    std::string uri = UnreachableMongoUri() + "/?connectTimeoutMS=200&serverSelectionTimeoutMS=200";
    setenv("KZR_DB_URI", uri.c_str(), 1);
    auto bundle = provider_->GetAssetBundle(Context::Background(), "texts");
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().kind, ErrorKind::Other);
    EXPECT_NE(bundle.error().text.find("No suitable servers found"), std::string::npos) << bundle.error().text;
}

}  // namespace
}  // namespace dodozadi::streaming::db::test
