// The lookup's own steps around a replaced client: one client per lookup,
// always closed, and a failed disconnect logged but ignored.
#include <string>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/db/data_provider.h"
#include "tests/dodozadi/internal/streaming/db/recording_logger.h"

namespace dodozadi::streaming::db::test {
namespace {

using platform::ErrorKind;
using platform::sync::Context;

// Serves one document (or none) from extended JSON and fails its Close when asked.
class FakeClient : public Client {
public:
    // The counter is held by reference because the client is gone by the time a test reads it. An
    // empty json means that there is no document.
    FakeClient(std::string json, bool failClose, int& closes)
        : json_(std::move(json)), failClose_(failClose), closes_(closes) {}

    platform::Status Close(const platform::sync::ContextPtr&) override {
        // Counted before the failure is returned, so a failed disconnect is still a close.
        ++closes_;
        if (failClose_) return platform::Fail("connection reset while disconnecting");
        return {};
    }
    platform::Status FindOne(const platform::sync::ContextPtr&, std::string_view collection, std::string_view key,
                             std::string_view value, const DocumentDecoder& result) override {
        lastQuery = std::string(collection) + " " + std::string(key) + "=" + std::string(value);
        // Uses the same error a real client gives for a missing record, so the provider's handling
        // of that kind is what gets tested.
        if (json_.empty()) return platform::Fail(NoDocumentError());
        bson_error_t error;
        // The length of -1 tells libbson to read up to the terminating null.
        BsonDocument document(bson_new_from_json(reinterpret_cast<const uint8_t*>(json_.data()), -1, &error));
        return result(document);
    }
    platform::Status Ping(const platform::sync::ContextPtr&, std::optional<ReadMode>) override { return {}; }

    // Static, because each lookup destroys its client and the test needs the query afterwards. It
    // holds only the latest query, so tests check it right after the lookup.
    static inline std::string lastQuery;

private:
    std::string json_;
    bool failClose_;
    int& closes_;
};

class DataProviderTest : public ::testing::Test {
protected:
    // The factory runs once per lookup and counts each client it makes. It captures this, so the
    // provider must not outlive the fixture.
    std::unique_ptr<DataProvider> Provider(const std::string& json, bool failClose) {
        return NewDataProvider(logger_, [this, json, failClose]() -> platform::Result<std::unique_ptr<Client>> {
            ++clientsMade_;
            return std::make_unique<FakeClient>(json, failClose, closes_);
        });
    }

    RecordingLogger logger_;
    int clientsMade_ = 0;
    int closes_ = 0;
};

// The close fails after the record was read, so the lookup still returns the record, and the
// failure appears only as a single log entry.
TEST_F(DataProviderTest, FailedDisconnectIsLoggedWithoutRequestAndTheRecordStands) {
    auto provider = Provider(R"({"uuid": "r1", "view_paths": ["//a/..."], "head_commit_id": "12"})", true);
    auto review = provider->GetFileReview(Context::Background(), "r1");
    ASSERT_TRUE(review) << review.error().text;
    EXPECT_EQ(review->HeadCommitId, "12");
    EXPECT_EQ(FakeClient::lastQuery, "file_reviews uuid=r1");
    ASSERT_EQ(logger_.entries.size(), 1u);
    EXPECT_EQ(logger_.entries[0].text, "connection reset while disconnecting");
}

// Covers a missing record, a record of the wrong shape and two good lookups, since the client has
// to be closed on each of these paths.
TEST_F(DataProviderTest, EveryLookupMakesAndClosesItsOwnClientWhateverTheFind) {
    auto missing = Provider("", false)->GetAssetBundle(Context::Background(), "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, kNoDocument);
    EXPECT_EQ(FakeClient::lastQuery, "asset_bundles uuid=x");

    auto wrongType = Provider(R"({"view_paths": 1})", false)->GetAssetBundle(Context::Background(), "y");
    ASSERT_FALSE(wrongType);
    // A number in place of the path list is a decoding failure. It must not look like a missing
    // record.
    EXPECT_EQ(wrongType.error().kind, ErrorKind::Other);

    auto provider = Provider(R"({"view_paths": ["//b/..."]})", false);
    // The same provider is asked twice for the same record, and makes a new client each time
    // instead of keeping the first.
    EXPECT_TRUE(provider->GetAssetBundle(Context::Background(), "z"));
    EXPECT_TRUE(provider->GetAssetBundle(Context::Background(), "z"));
    // The counters belong to the fixture and add up over all three providers: one lookup each for
    // "x" and "y" and two for "z" make 4.
    EXPECT_EQ(clientsMade_, 4);
    EXPECT_EQ(closes_, 4);
    EXPECT_TRUE(logger_.entries.empty());
}

}  // namespace
}  // namespace dodozadi::streaming::db::test
