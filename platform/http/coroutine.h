// A stackful coroutine: a function run on a stack of its own, which can
// suspend itself and be resumed later, possibly from another thread. An event
// loop runs each handler in one, so a handler that waits for its socket
// suspends and costs its stack, not a thread. Stacks have a guard page below
// them and are reused by the thread that frees them; the switches are told to
// the sanitizers, so ASan and TSan follow the code across them.
#pragma once

#include <boost/context/fiber.hpp>

#include <functional>

namespace platform::http {

class Coroutine {
public:
    explicit Coroutine(std::function<void()> body);
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // Runs the body until it suspends or ends; returns on the calling thread.
    void Resume();
    // From inside the body: returns to the thread that resumed it, and comes
    // back when the coroutine is resumed again, on whichever thread does.
    void Suspend();
    bool Done() const { return done_; }

    // The coroutine the calling thread runs, or null.
    static Coroutine* Current();

private:
    boost::context::fiber Enter(boost::context::fiber&& caller);
    // The sanitizers' side of a switch: before leaving one stack, and once on
    // the other. `leaving` ends the coroutine for good.
    void StartSwitchIn();
    void FinishSwitchIn();
    void StartSwitchOut(bool leaving);
    void FinishSwitchOut();

    std::function<void()> body_;
    // The coroutine's stack, set when fiber_ is made (so declared before it).
    const void* stackBottom_ = nullptr;
    size_t stackSize_ = 0;
    boost::context::fiber fiber_;   // the coroutine, while it is suspended
    boost::context::fiber caller_;  // the resumer, while the coroutine runs
    bool done_ = false;
    Coroutine* outer_ = nullptr;  // the coroutine the resumer ran, if any
    // Sanitizer state: the resumer's stack, the fake stacks (ASan) and the
    // fibers (TSan).
    const void* callerBottom_ = nullptr;
    size_t callerSize_ = 0;
    void* callerFakeStack_ = nullptr;
    void* ownFakeStack_ = nullptr;
    void* tsanFiber_ = nullptr;
    void* tsanCaller_ = nullptr;
};

}  // namespace platform::http
