/*
 * Checks that WaitGroup::Wait returns when the counter is back at zero, and that ErrorGroup::Wait
 * gives the first error and leaves the group's context ended. Functions in a group block on that
 * context, so a failure in one of them or a cancelled parent is what lets them return.
 */
#include "platform/sync/error_group.h"
#include "platform/sync/wait_group.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::sync {
namespace {

TEST(WaitGroupTest, WaitReturnsWhenEveryDoneIsIn) {
    WaitGroup group;
    // Added before any thread starts, so Wait cannot see zero too early and no Done can take the
    // counter below it.
    group.Add(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { group.Done(); });
    group.Wait();
    EXPECT_EQ(group.Count(), 0);
    for (auto& thread : threads) thread.join();

    // Checked in the sanitizer builds; a release build counts it as zero.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(group.Done(), "negative WaitGroup counter");
    // In a debug build the death test ran Done in a child process, so this count was not touched.
    EXPECT_EQ(group.Count(), 0);
}

TEST(ErrorGroupTest, KeepsTheFirstErrorAndCancelsTheOthers) {
    ErrorGroup group(Context::Background());
    ContextPtr ctx = group.Context();
    group.Go([] { return Status(Fail("first")); });
    group.Go([ctx]() -> Status {
        // Only the first function's failure ends this context, which makes the order of the two
        // errors certain.
        ctx->Wait();
        return Fail("second, after " + ctx->Err()->text);
    });
    std::optional<Error> err = group.Wait();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text, "first");
    EXPECT_TRUE(ctx->Err()->Is(ErrorKind::Cancelled));
}

TEST(ErrorGroupTest, WithoutErrorsWaitStillCancelsTheContext) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    ErrorGroup group(parent);
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i)
        group.Go([&]() -> Status {
            ++ran;
            return {};
        });
    EXPECT_FALSE(group.Wait().has_value());
    EXPECT_EQ(ran, 4);
    EXPECT_TRUE(group.Context()->Done());
    // The group cancels a context derived from the parent, not the parent itself.
    EXPECT_FALSE(parent->Done());
}

TEST(ErrorGroupTest, TheParentsCancellationReachesTheFunctions) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    ErrorGroup group(parent);
    ContextPtr ctx = group.Context();
    group.Go([ctx]() -> Status {
        ctx->Wait();
        return Fail(*ctx->Err());
    });
    cancelParent();
    std::optional<Error> err = group.Wait();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text, "context canceled");
}

}  // namespace
}  // namespace platform::sync
