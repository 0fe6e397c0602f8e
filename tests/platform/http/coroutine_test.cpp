#include "platform/http/coroutine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace platform::http {
namespace {

// Thread ids come from gettid: the compiler may keep pthread_self's value
// across a suspension, which a resumption elsewhere makes stale.
TEST(CoroutineTest, SuspendedTaskGoesOnWhereverItIsResumed) {
    struct Steps {
        pid_t started = 0, resumed = 0;
        bool ended = false;
    } steps;
    auto coroutine = Coroutine::Create();
    ASSERT_NE(coroutine, nullptr);
    coroutine->Start(
        [](void* argument) {
            auto& seen = *static_cast<Steps*>(argument);
            seen.started = ::gettid();
            EXPECT_NE(Coroutine::Current(), nullptr);
            Coroutine::Current()->Suspend();
            seen.resumed = ::gettid();
            seen.ended = true;
        },
        &steps);
    EXPECT_FALSE(coroutine->Done());
    EXPECT_EQ(Coroutine::Current(), nullptr);
    std::thread([&] { coroutine->Resume(); }).join();
    EXPECT_TRUE(coroutine->Done());
    EXPECT_TRUE(steps.ended);
    EXPECT_EQ(steps.started, ::gettid());
    EXPECT_NE(steps.resumed, steps.started);
}

TEST(CoroutineTest, PooledCoroutineRunsTheNextTask) {
    int runs = 0;
    auto task = [](void* argument) { ++*static_cast<int*>(argument); };
    CoroutinePool pool;
    auto first = pool.Take();
    first->Start(task, &runs);
    Coroutine* released = first.get();
    pool.Give(std::move(first));
    auto second = pool.Take();
    EXPECT_EQ(second.get(), released);
    second->Start(task, &runs);
    EXPECT_TRUE(second->Done());
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace platform::http
