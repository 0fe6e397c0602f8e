/*
 * Implements a tree of contexts in which a derived one registers a callback on its parent and,
 * when it has an earlier deadline of its own, an entry on the shared timer. Cancel functions,
 * parent callbacks and the timer all end in CancelContext::Cancel, which records the first error,
 * wakes waiters, drops the registrations and then runs the callbacks, among them those that cancel
 * children. Children own their parents, while the callbacks and cancel functions made here hold
 * weak references. Callbacks run without the context's mutex held.
 */
#include "platform/sync/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/sync/deadline_timer.h"

namespace platform::sync {
namespace {

using Clock = std::chrono::steady_clock;

Error CancelledError() { return Error("context canceled", ErrorKind::Cancelled); }
Error DeadlineError() { return Error("context deadline exceeded", ErrorKind::DeadlineExceeded); }

// The root: never done, so callbacks are not even kept.
class BackgroundContext final : public Context {
public:
    std::optional<Error> Err() const override { return std::nullopt; }
    void Wait() const override {
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        never.wait(lock, [] { return false; });
    }
    bool WaitFor(std::chrono::nanoseconds timeout) const override {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    std::optional<Clock::time_point> Deadline() const override { return std::nullopt; }
    uint64_t OnDone(std::function<void()>) override { return nextId_++; }
    void RemoveCallback(uint64_t) override {}

private:
    std::atomic<uint64_t> nextId_{1};
};

// A context that ends by its cancel function, its parent or its deadline,
// whichever comes first. It is registered on its parent (and on the timer)
// only while it is live.
class CancelContext final : public Context {
public:
    CancelContext(ContextPtr parent, std::optional<Clock::time_point> deadline)
        : parent_(std::move(parent)), deadline_(deadline) {}

    // Takes the registrations off the parent and the timer, so a long-lived parent does not
    // collect entries for dead children. Callbacks still in the table are dropped without running.
    ~CancelContext() override { Detach(); }

    std::optional<Error> Err() const override {
        std::lock_guard lock(mutex_);
        return err_;
    }

    void Wait() const override {
        std::unique_lock lock(mutex_);
        // The predicate is needed because changed_ is also signalled after each callback, and it
        // lets a wait on an ended context return at once.
        changed_.wait(lock, [this] { return err_.has_value(); });
    }

    bool WaitFor(std::chrono::nanoseconds timeout) const override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return err_.has_value(); });
    }

    std::optional<Clock::time_point> Deadline() const override { return deadline_; }

    uint64_t OnDone(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        uint64_t id = nextId_++;
        if (!err_) {
            callbacks_.emplace(id, std::move(fn));
            return id;
        }
        // Released first because fn may call back into this context. err_ is never cleared, so the
        // decision to run fn still holds.
        lock.unlock();
        fn();
        return id;
    }

    void RemoveCallback(uint64_t id) override {
        std::function<void()> removed;  // destroyed after the lock is released
        std::unique_lock lock(mutex_);
        auto found = callbacks_.find(id);
        if (found != callbacks_.end()) {
            removed = std::move(found->second);
            callbacks_.erase(found);
            return;
        }
        // Running on another thread: wait until it has returned. From inside the
        // callback itself, waiting would never end.
        changed_.wait(lock, [this, id] { return running_ != id || runningThread_ == std::this_thread::get_id(); });
    }

    // The first caller wins and later errors are ignored. Once err_ is set, OnDone adds nothing
    // more to the table, so RunCallbacks drains one that can only shrink. Waiters are woken before
    // the callbacks run and may return while these are still in progress.
    void Cancel(const Error& err) {
        {
            std::lock_guard lock(mutex_);
            if (err_) return;
            err_ = err;
        }
        changed_.notify_all();
        Detach();
        RunCallbacks();
    }

    // Remembers the registration on the parent, or drops it when this context
    // ended while it was being made.
    void SetParentCallback(uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            if (!err_) {
                parentCallback_ = id;
                return;
            }
        }
        parent_->RemoveCallback(id);
    }

    void SetTimer(uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            if (!err_) {
                timer_ = id;
                return;
            }
        }
        DeadlineTimer::Shared().Remove(id);
    }

private:
    // The ids are taken under the lock but handed back after it is released: RemoveCallback may
    // wait for a parent callback that is itself inside Cancel and needs this mutex. When the
    // parent's callback is what led here, RemoveCallback sees its own thread and does not wait.
    void Detach() {
        std::optional<uint64_t> parentCallback, timer;
        {
            std::lock_guard lock(mutex_);
            parentCallback = std::exchange(parentCallback_, std::nullopt);
            timer = std::exchange(timer_, std::nullopt);
        }
        if (parentCallback) parent_->RemoveCallback(*parentCallback);
        if (timer) DeadlineTimer::Shared().Remove(*timer);
    }

    // In registration order, one at a time on the cancelling thread; each is
    // taken out of the table before it runs, so RemoveCallback can tell a
    // callback that is still to come from one that is running.
    void RunCallbacks() {
        std::unique_lock lock(mutex_);
        while (!callbacks_.empty()) {
            auto node = callbacks_.extract(callbacks_.begin());
            running_ = node.key();
            runningThread_ = std::this_thread::get_id();
            lock.unlock();
            node.mapped()();
            // Destroys the function before running_ is cleared, so a RemoveCallback waiting on
            // another thread returns only after the captured objects are gone too. The lock is not
            // held, as their destructors may call into this context.
            node = {};
            lock.lock();
            running_ = 0;
            changed_.notify_all();
        }
    }

    const ContextPtr parent_;
    const std::optional<Clock::time_point> deadline_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Set once, by Cancel, and never cleared.
    std::optional<Error> err_;
    std::map<uint64_t, std::function<void()>> callbacks_;
    uint64_t nextId_ = 1;
    // Id of the callback being run, or 0 for none; ids start at 1, so 0 matches no registration.
    uint64_t running_ = 0;
    std::thread::id runningThread_;
    std::optional<uint64_t> parentCallback_;
    std::optional<uint64_t> timer_;
};

std::pair<std::shared_ptr<CancelContext>, CancelFunc> Derive(const ContextPtr& parent,
                                                             std::optional<Clock::time_point> deadline) {
    auto child = std::make_shared<CancelContext>(parent, deadline);
    // A strong reference in the parent's table would form a cycle, since the child owns its
    // parent.
    std::weak_ptr<CancelContext> weak = child;
    Context* parentContext = parent.get();
    uint64_t id = parent->OnDone([weak, parentContext] {
        // The raw parent pointer is used only after lock() succeeds, when the live child's parent_
        // keeps the parent alive. Passing on the parent's error carries a deadline or a custom
        // cause down the tree.
        if (auto live = weak.lock()) live->Cancel(parentContext->Err().value_or(CancelledError()));
    });
    // If the parent had already ended, OnDone has cancelled the child by now, and this call just
    // gives the id back.
    child->SetParentCallback(id);
    CancelFunc cancel = [weak] {
        if (auto live = weak.lock()) live->Cancel(CancelledError());
    };
    return {std::move(child), std::move(cancel)};
}

}  // namespace

ContextPtr Context::Background() {
    static const ContextPtr background = std::make_shared<BackgroundContext>();
    return background;
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
    // The parent's deadline is only reported here; no timer is needed, because the parent's end
    // cancels the child.
    return Derive(parent, parent->Deadline());
}

std::pair<ContextPtr, std::function<void(const Error&)>> Context::WithCancelCause(const ContextPtr& parent) {
    auto [child, cancel] = Derive(parent, parent->Deadline());
    std::weak_ptr<CancelContext> weak = child;
    return {std::move(child), [weak](const Error& cause) {
                if (auto live = weak.lock()) live->Cancel(cause);
            }};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent, std::chrono::nanoseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    std::optional<Clock::time_point> inherited = parent->Deadline();
    // The parent ends first anyway, with its own deadline error.
    if (inherited && *inherited <= deadline) return WithCancel(parent);

    auto [child, cancel] = Derive(parent, deadline);
    // A zero or negative timeout yields a context that has already ended, without using the timer.
    if (timeout <= std::chrono::nanoseconds::zero()) {
        child->Cancel(DeadlineError());
    } else {
        std::weak_ptr<CancelContext> weak = child;
        // The timer may fire before SetTimer stores the id; SetTimer then finds err_ set and
        // removes the entry instead.
        child->SetTimer(DeadlineTimer::Shared().Add(deadline, [weak] {
            if (auto live = weak.lock()) live->Cancel(DeadlineError());
        }));
    }
    return {std::move(child), std::move(cancel)};
}

}  // namespace platform::sync
