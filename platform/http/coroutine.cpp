#include "platform/http/coroutine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" {
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace platform::http {

namespace {

// Handlers call into the MongoDB driver, deflate and the file server on this
// stack; untouched pages of it cost no memory.
constexpr size_t kStackSize = 512 << 10;
// Idle coroutines a pool keeps for its next tasks.
constexpr size_t kIdleCoroutines = 16;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

thread_local Coroutine* tl_current = nullptr;

// Boost.Context's stack allocator interface: a mapping with a guard page.
class GuardedStack {
public:
    GuardedStack(const void*& bottom, size_t& size) : bottom_(bottom), size_(size) {}

    boost::context::stack_context allocate() {
        const size_t mapping = kStackSize + PageSize();
        void* base =
            ::mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        // The lowest page stays inaccessible: an overflow faults there.
        if (::mprotect(base, PageSize(), PROT_NONE) != 0) {
            ::munmap(base, mapping);
            throw std::bad_alloc();
        }
        boost::context::stack_context context;
        context.size = mapping;
        context.sp = static_cast<char*>(base) + mapping;
        bottom_ = base;
        size_ = mapping;
        return context;
    }

    void deallocate(boost::context::stack_context& context) noexcept {
        void* base = static_cast<char*>(context.sp) - context.size;
#if defined(__SANITIZE_ADDRESS__)
        // The frames' redzones would stay poisoned for whatever is mapped
        // here next.
        __asan_unpoison_memory_region(base, context.size);
#endif
        ::munmap(base, context.size);
    }

private:
    const void*& bottom_;
    size_t& size_;
};

}  // namespace

std::unique_ptr<Coroutine> Coroutine::Create() {
    try {
        return std::unique_ptr<Coroutine>(new Coroutine());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<Coroutine> CoroutinePool::Take() {
    if (idle_.empty()) return Coroutine::Create();
    auto coroutine = std::move(idle_.back());
    idle_.pop_back();
    return coroutine;
}

void CoroutinePool::Give(std::unique_ptr<Coroutine> coroutine) {
    assert(coroutine->Done());
    if (idle_.size() < kIdleCoroutines) idle_.push_back(std::move(coroutine));
}

Coroutine::Coroutine()
    : fiber_(std::allocator_arg, GuardedStack(stackBottom_, stackSize_),
             [this](boost::context::fiber&& caller) { return Enter(std::move(caller)); }) {
#if defined(__SANITIZE_THREAD__)
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Coroutine::~Coroutine() {
    // The idle coroutine returns from its loop, so its stack is left the
    // ordinary way, with the switches told to the sanitizers.
    assert(Done());
    if (fiber_) {
        quitting_ = true;
        Resume();
    }
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(tsanFiber_);
#endif
}

Coroutine* Coroutine::Current() { return tl_current; }

void Coroutine::Start(Task task, void* argument) {
    assert(Done());
    task_ = task;
    argument_ = argument;
    Resume();
}

void Coroutine::Resume() {
    stackReleased_ = false;
    outer_ = tl_current;
    tl_current = this;
    StartSwitchIn();
    fiber_ = std::move(fiber_).resume();
    FinishSwitchOut();
    tl_current = outer_;
#if defined(__SANITIZE_THREAD__)
    // TSan sees each task as a fiber of its own that ends with it, as a
    // thread that ends: what the task did is then ordered before whatever
    // follows its end on this thread, however long the coroutine stays idle.
    if (Done() && !quitting_) {
        __tsan_destroy_fiber(tsanFiber_);
        tsanFiber_ = __tsan_create_fiber(0);
    }
#endif
}

void Coroutine::ReleaseUnusedStack() {
    if (stackReleased_ || !fiber_ || Done()) return;
    stackReleased_ = true;
    // A suspended fiber is the stack pointer it was left at: the registers it
    // keeps lie there, its frames above, nothing it needs below.
    static_assert(std::is_standard_layout_v<boost::context::fiber> && sizeof(boost::context::fiber) == sizeof(void*));
    auto waitsAt = reinterpret_cast<uintptr_t>(*reinterpret_cast<void* const*>(&fiber_));
    auto low = reinterpret_cast<uintptr_t>(stackBottom_) + PageSize();  // above the guard page
    uintptr_t high = waitsAt & ~(PageSize() - 1);
    if (high <= low || waitsAt >= reinterpret_cast<uintptr_t>(stackBottom_) + stackSize_) return;
    ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

void Coroutine::Suspend() {
    StartSwitchOut();
    caller_ = std::move(caller_).resume();
    FinishSwitchIn();
}

boost::context::fiber Coroutine::Enter(boost::context::fiber&& caller) {
    caller_ = std::move(caller);
    FinishSwitchIn();
    while (!quitting_) {
        task_(argument_);
        task_ = nullptr;
        Suspend();  // idle, until the next task or the end
    }
    StartSwitchOut();
    return std::move(caller_);
}

void Coroutine::StartSwitchIn() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(&callerFakeStack_, stackBottom_, stackSize_);
#endif
#if defined(__SANITIZE_THREAD__)
    tsanCaller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsanFiber_, 0);
#endif
}

void Coroutine::FinishSwitchIn() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(ownFakeStack_, &callerBottom_, &callerSize_);
#endif
}

void Coroutine::StartSwitchOut() {
#if defined(__SANITIZE_ADDRESS__)
    // Also on the last switch: ASan would free the fake stack at once, while
    // the frames that return from the coroutine still use it. It stays
    // allocated, in the ASan build only.
    __sanitizer_start_switch_fiber(&ownFakeStack_, callerBottom_, callerSize_);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
}

void Coroutine::FinishSwitchOut() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(callerFakeStack_, nullptr, nullptr);
#endif
}

}  // namespace platform::http
