// Header keys and values: canonical keys, sorted fields, shared copies.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/http/handler.h"
#include "platform/http/header.h"

namespace platform::http {
namespace {

TEST(Header, KeysAreCaseInsensitiveAndCanonical) {
    EXPECT_EQ(CanonicalHeaderKey("x-vxticket"), "X-Vxticket");
    EXPECT_EQ(CanonicalHeaderKey("CONTENT-type"), "Content-Type");
    EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");  // not a token: unchanged

    Header header;
    header.Add("content-type", "a");
    header.Add("x-other", "o");
    header.Add("Content-Type", "b");
    // With several values under one key, Get gives the first, and Set below replaces them all with
    // one.
    EXPECT_EQ(header.Get("CONTENT-TYPE"), "a");
    EXPECT_EQ(header.Values("content-type"), (std::vector<std::string>{"a", "b"}));
    header.Set("content-TYPE", "c");
    EXPECT_EQ(header.Values("content-type"), std::vector<std::string>{"c"});
    EXPECT_EQ(header.Get("X-OTHER"), "o");
    header.Del("Content-type");
    EXPECT_FALSE(header.Has("content-type"));
    // Get answers "" for a key that is absent, so only Has can tell a missing field from an empty
    // one.
    EXPECT_EQ(header.Get("content-type"), "");
    EXPECT_EQ(header.Values("content-type"), std::vector<std::string>{});
    EXPECT_EQ(header.Get("x-other"), "o");
}

TEST(Header, KeysThatAreNoTokensMatchOnlyThemselves) {
    Header header;
    header.Add("bad key", "1");
    EXPECT_EQ(header.Get("bad key"), "1");
    // For a token this difference in case would not matter; a key with a blank has no canonical
    // form and is compared as it stands.
    EXPECT_FALSE(header.Has("Bad key"));
    EXPECT_FALSE(header.Has("bad-key"));
}

TEST(Header, SortedGroupsKeysAndKeepsTheOrderOfValues) {
    Header header;
    header.Add("x-b", "1");
    header.Add("x-a", std::string(300, 'v'));  // a length of more than one byte
    header.Add("X-B", "2");
    header.Add("x-a", "");
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [key, value] : header.Sorted()) fields.emplace_back(key, value);
    // X-B was added first but sorts after X-A, and the empty second value of X-A keeps its place
    // as a field of its own.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"X-A", std::string(300, 'v')}, {"X-A", ""}, {"X-B", "1"}, {"X-B", "2"}}));
}

TEST(Header, SortedKeepsTheOrderOfValuesForFewAndManyFields) {
    // Few fields and many take different ways to their order.
    for (size_t count : {5u, 17u, 60u}) {
        Header header;
        std::vector<std::pair<std::string, std::string>> expected;
        for (size_t i = 0; i < count; ++i) {
            // The factor 7 scatters the keys: i = 0 to 4 gives a, c, e, b, d, then repeats. With
            // 17 fields X-A holds 0, 5, 10 and 15, so a sort that is not stable would show.
            std::string key = "X-" + std::string(1, static_cast<char>('a' + (i * 7) % 5));
            header.Add(key, std::to_string(i));
            expected.emplace_back(CanonicalHeaderKey(key), std::to_string(i));
        }
        // Only keys are compared, so the stable sort leaves equal keys in the order they were
        // added and serves as the reference.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& [key, value] : header.Sorted()) fields.emplace_back(key, value);
        EXPECT_EQ(fields, expected) << count << " fields";
    }
}

TEST(Header, SharedFieldsStayWithEveryCopyUntilOneChanges) {
    Header original;
    original.Add("X-A", "1");
    original.Add("X-B", "2");
    // Sharing comes before the copy is made. Afterwards both sides are changed, the copy by Set
    // and Add and the original by Del, so a change leaking in either direction would be seen.
    original.Share();
    Header copy = original;
    // Addresses are compared and not text: equal text would also result from a full copy.
    EXPECT_EQ((*copy.begin()).key.data(), (*original.begin()).key.data());  // no copy of the fields
    copy.Set("X-A", "changed");
    copy.Add("X-C", "3");
    original.Del("X-B");
    EXPECT_EQ(original.Get("X-A"), "1");
    EXPECT_FALSE(original.Has("X-B"));
    EXPECT_FALSE(original.Has("X-C"));
    EXPECT_EQ(copy.Get("X-A"), "changed");
    EXPECT_EQ(copy.Get("X-B"), "2");
    EXPECT_EQ(copy.Get("X-C"), "3");
}

}  // namespace
}  // namespace platform::http
