/*
 * Checks how contexts end: by a cancel function, by a deadline or through their parent, and what
 * Err, Deadline and the registered callbacks then show. An end travels down the chain with its
 * error and does not travel up. The later tests cover what happens between threads: removing a
 * callback while it runs, sharing one timer thread, and cancelling a parent and its children at
 * the same time.
 */
#include "platform/sync/context.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace platform::sync {
namespace {

using namespace std::chrono_literals;

void ExpectCancelled(const ContextPtr& ctx) {
    auto err = ctx->Err();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text, "context canceled");
    EXPECT_TRUE(err->Is(ErrorKind::Cancelled));
}

void ExpectDeadlineExceeded(const ContextPtr& ctx) {
    auto err = ctx->Err();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text, "context deadline exceeded");
    EXPECT_TRUE(err->Is(ErrorKind::DeadlineExceeded));
}

// Linux lists each thread of the process as a directory here; the names that begin with a dot, "."
// and "..", are not threads.
int ThreadCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

TEST(ContextTest, CancelEndsTheContextAndEveryDescendantButNotItsParent) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [child, cancelChild] = Context::WithCancel(parent);
    auto [grandchild, cancelGrandchild] = Context::WithTimeout(child, 1h);

    // Cancelling the middle of the chain shows both directions at once. The grandchild's own
    // timeout is an hour away, so its error can only have come from the child.
    cancelChild();
    cancelChild();  // a second call is harmless

    EXPECT_FALSE(parent->Done());
    ExpectCancelled(child);
    ExpectCancelled(grandchild);
    EXPECT_FALSE(Context::Background()->Done());
    EXPECT_FALSE(Context::Background()->Deadline().has_value());
}

TEST(ContextTest, ParentEndingReachesDescendantsWithTheParentsError) {
    auto [parent, cancelParent] = Context::WithTimeout(Context::Background(), 10ms);
    auto [child, cancelChild] = Context::WithCancel(parent);
    auto [grandchild, cancelGrandchild] = Context::WithCancel(child);

    // The grandchild has no timeout of its own, so this returns only when the parent's 10 ms have
    // run out and the end has passed through the child. The ancestors are then checked without
    // further waiting.
    grandchild->Wait();
    ExpectDeadlineExceeded(parent);
    ExpectDeadlineExceeded(child);
    ExpectDeadlineExceeded(grandchild);

    // Cancelling later changes nothing.
    cancelParent();
    ExpectDeadlineExceeded(parent);

    // Deriving from a context that is already done gives a done context.
    auto [late, cancelLate] = Context::WithCancel(parent);
    ExpectDeadlineExceeded(late);
}

TEST(ContextTest, DeadlinesAndTheirErrors) {
    auto [expired, cancelExpired] = Context::WithTimeout(Context::Background(), 0ns);
    ExpectDeadlineExceeded(expired);

    auto [cancelled, cancelEarly] = Context::WithTimeout(Context::Background(), 1h);
    // WaitFor tells whether the context ended within the time given: false here after 1 ms, and
    // true below without waiting out the hour, since the cancel came first.
    EXPECT_FALSE(cancelled->WaitFor(1ms));
    cancelEarly();
    EXPECT_TRUE(cancelled->WaitFor(1h));
    ExpectCancelled(cancelled);

    // The earliest deadline on the chain is the one that counts.
    auto [outer, cancelOuter] = Context::WithTimeout(Context::Background(), 1h);
    // The 2 h asked for here are cut to the 1 h of outer, so the two deadlines are equal; the 1
    // min of sooner is earlier and stands.
    auto [later, cancelLater] = Context::WithTimeout(outer, 2h);
    auto [sooner, cancelSooner] = Context::WithTimeout(outer, 1min);
    ASSERT_TRUE(outer->Deadline().has_value());
    EXPECT_EQ(later->Deadline(), outer->Deadline());
    EXPECT_LT(*sooner->Deadline(), *outer->Deadline());
    auto [plain, cancelPlain] = Context::WithCancel(sooner);
    EXPECT_EQ(plain->Deadline(), sooner->Deadline());
}

TEST(ContextTest, CallbacksRunOnceInOrderAndCanBeRemoved) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::vector<int> ran;
    // The second callback holds a copy, so the use count is 2 while that callback exists and 1
    // once it is destroyed.
    auto token = std::make_shared<int>(0);
    ctx->OnDone([&] { ran.push_back(1); });
    uint64_t removed = ctx->OnDone([&, token] { ran.push_back(2); });
    ctx->OnDone([&] { ran.push_back(3); });

    ctx->RemoveCallback(removed);
    EXPECT_EQ(token.use_count(), 1) << "a removed callback is released";

    cancel();
    cancel();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));

    // Registered on a done context: runs at once, on this thread.
    std::thread::id where;
    ctx->OnDone([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(ContextTest, RemoveCallbackWaitsForTheCallbackRunningElsewhere) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::atomic<bool> entered{false}, finished{false};
    // The callback sets finished only after its sleep, so a RemoveCallback that did not wait would
    // return while it is still false.
    uint64_t id = ctx->OnDone([&] {
        entered = true;
        std::this_thread::sleep_for(50ms);  // widens the window a faulty remove would fall into
        finished = true;
    });

    std::thread canceller([&, cancel = cancel] { cancel(); });
    while (!entered) std::this_thread::yield();
    // The callback has been entered by now. A caller relies on this wait to destroy what the
    // callback refers to, such as the locals captured here.
    ctx->RemoveCallback(id);
    EXPECT_TRUE(finished);
    canceller.join();
}

TEST(ContextTest, RemoveCallbackFromInsideTheCallbackReturns) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    uint64_t id = 0;
    bool ran = false;
    // The context is captured as a raw pointer, since a shared one kept in its own callback would
    // make the context hold itself alive. The id is captured by reference because it is assigned
    // only after OnDone has returned.
    id = ctx->OnDone([&, ctx = ctx.get()] {
        // The running callback is the caller itself, so waiting for it to finish, as in the test
        // above, would never end.
        ctx->RemoveCallback(id);
        ran = true;
    });
    cancel();
    EXPECT_TRUE(ran);
}

TEST(ContextTest, DroppedChildrenAreReleasedWhileTheParentLives) {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    std::weak_ptr<Context> watched;
    {
        auto [child, cancelChild] = Context::WithTimeout(parent, 1h);
        watched = child;
    }
    // The block dropped the context and its cancel function. A strong reference left in the parent
    // or in the timer for the 1 h deadline would keep it from expiring.
    EXPECT_TRUE(watched.expired());
    cancelParent();
}

TEST(ContextTest, ManyDeadlinesShareOneTimerThread) {
    // Made before the first count, so that a timer thread started on demand is already included in
    // it.
    auto [warm, cancelWarm] = Context::WithTimeout(Context::Background(), 1h);
    int before = ThreadCount();
    std::vector<std::pair<ContextPtr, CancelFunc>> contexts;
    // The deadlines all differ, from 1 h to 1 h 3 min 19 s, so sharing a thread cannot come from
    // equal times.
    for (int i = 0; i < 200; ++i) contexts.push_back(Context::WithTimeout(Context::Background(), 1h + i * 1s));
    EXPECT_EQ(ThreadCount(), before);
    for (auto& [ctx, cancel] : contexts) {
        cancel();
        ExpectCancelled(ctx);
    }
}

TEST(ContextTest, ConcurrentCancellationOfParentAndChildren) {
    for (int round = 0; round < 50; ++round) {
        auto [parent, cancelParent] = Context::WithCancel(Context::Background());
        std::vector<std::pair<ContextPtr, CancelFunc>> children;
        std::atomic<int> callbacks{0};
        for (int i = 0; i < 8; ++i) {
            children.push_back(Context::WithCancel(parent));
            children.back().first->OnDone([&] { ++callbacks; });
        }
        std::vector<std::thread> threads;
        // Each child can be ended from two sides at once, by its own thread and by the parent's.
        // Its callback must still run once, which makes 8 calls and not up to 16.
        for (auto& child : children) threads.emplace_back(child.second);
        threads.emplace_back(cancelParent);
        for (auto& thread : threads) thread.join();
        for (auto& child : children) ExpectCancelled(child.first);
        EXPECT_EQ(callbacks, 8);
    }
}

}  // namespace
}  // namespace platform::sync
