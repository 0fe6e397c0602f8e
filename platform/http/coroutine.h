// A stackful coroutine: a task run on a stack of its own, which can suspend
// itself and be resumed later, possibly from another thread. An event loop
// runs each handler in one, so a handler that waits for its socket suspends
// and costs its stack, not a thread. A coroutine runs one task after another:
// one whose task has ended goes back to its loop's pool, and the loop's next
// request takes it from there, so a request allocates neither a coroutine nor
// a stack. Stacks have a guard page below them; the switches are told to the
// sanitizers, so ASan and TSan follow the code across them.
#pragma once

#include <boost/context/fiber.hpp>

#include <memory>
#include <vector>

namespace platform::http {

class Coroutine {
public:
    using Task = void (*)(void* argument);

    // A new coroutine; null when no stack can be had.
    static std::unique_ptr<Coroutine> Create();

    // Only once its task has ended (a connection is never closed while its
    // request runs).
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // Runs task(argument) until it suspends or ends; the coroutine must be
    // idle (new, or its last task ended).
    void Start(Task task, void* argument);
    // Runs the task on until it suspends or ends; returns on the calling thread.
    void Resume();
    // From inside the task: returns to the thread that resumed it, and comes
    // back when the coroutine is resumed again, on whichever thread does.
    void Suspend();
    // Whether the task has ended (or none was started).
    bool Done() const { return task_ == nullptr; }
    // While the task is suspended: gives the system back the pages of the
    // stack below the frames it waits in, so that a task that once went deep
    // keeps only the pages its wait needs (they read as zeros when next
    // touched). Once per suspension; for the thread that would resume it.
    void ReleaseUnusedStack();

    // The coroutine the calling thread runs, or null.
    static Coroutine* Current();

private:
    Coroutine();
    boost::context::fiber Enter(boost::context::fiber&& caller);
    // The sanitizers' side of a switch: before leaving one stack, and once on
    // the other.
    void StartSwitchIn();
    void FinishSwitchIn();
    void StartSwitchOut();
    void FinishSwitchOut();

    Task task_ = nullptr;
    void* argument_ = nullptr;
    bool quitting_ = false;       // resumed only to return, so its stack can go
    bool stackReleased_ = false;  // since the last resume
    // The coroutine's stack, set when fiber_ is made (so declared before it).
    const void* stackBottom_ = nullptr;
    size_t stackSize_ = 0;
    boost::context::fiber fiber_;   // the coroutine, while it is suspended
    boost::context::fiber caller_;  // the resumer, while the coroutine runs
    Coroutine* outer_ = nullptr;    // the coroutine the resumer ran, if any
    // Sanitizer state: the resumer's stack, the fake stacks (ASan) and the
    // fibers (TSan).
    const void* callerBottom_ = nullptr;
    size_t callerSize_ = 0;
    void* callerFakeStack_ = nullptr;
    void* ownFakeStack_ = nullptr;
    void* tsanFiber_ = nullptr;
    void* tsanCaller_ = nullptr;
};

// Idle coroutines kept for the next tasks, up to a bound.
class CoroutinePool {
public:
    // An idle coroutine, or a new one; null when no stack can be had.
    std::unique_ptr<Coroutine> Take();
    // Back to the pool, once its task has ended.
    void Give(std::unique_ptr<Coroutine> coroutine);

private:
    std::vector<std::unique_ptr<Coroutine>> idle_;
};

}  // namespace platform::http
