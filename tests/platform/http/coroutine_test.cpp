#include "platform/http/coroutine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <thread>

#include "tests/support/stack_probe.h"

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

struct DeepThenWait {
    uintptr_t deepest = 0;  // the address of a byte the task's deep call wrote
    uint64_t sum = 0;       // of the frame the task waits in
    bool ended = false;
};

// A task that once went deep and then waits keeps only the pages its wait
// needs once the stack below is released; the frames it waits in stay whole.
TEST(CoroutineTest, ReleasingTheUnusedStackKeepsTheFramesOfTheWait) {
    DeepThenWait seen;
    auto coroutine = Coroutine::Create();
    ASSERT_NE(coroutine, nullptr);
    coroutine->Start(
        [](void* argument) {
            auto& state = *static_cast<DeepThenWait*>(argument);
            state.deepest = kzr::test::WriteDeepFrame();
            volatile uint64_t values[256];
            for (uint64_t i = 0; i < 256; ++i) values[i] = i * i;
            Coroutine::Current()->Suspend();
            for (uint64_t i = 0; i < 256; ++i) state.sum += values[i];
            state.ended = true;
        },
        &seen);
    ASSERT_NE(seen.deepest, 0u);
    if (kzr::test::kFramesOnTheirStack) {
        EXPECT_TRUE(kzr::test::PageResident(seen.deepest));
    }
    coroutine->ReleaseUnusedStack();
    if (kzr::test::kFramesOnTheirStack) {
        EXPECT_FALSE(kzr::test::PageResident(seen.deepest));
    }
    coroutine->ReleaseUnusedStack();  // once per suspension: nothing more to do
    coroutine->Resume();
    EXPECT_TRUE(coroutine->Done());
    EXPECT_TRUE(seen.ended);
    uint64_t expected = 0;
    for (uint64_t i = 0; i < 256; ++i) expected += i * i;
    EXPECT_EQ(seen.sum, expected);
}

}  // namespace
}  // namespace platform::http
