#include "platform/http/coroutine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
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
constexpr size_t kCachedStacks = 16;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Mappings of stacks (guard page included) that this thread freed, for the
// next coroutine it starts; unmapped when the thread ends.
struct StackCache {
    std::vector<void*> stacks;
    ~StackCache() {
        for (void* stack : stacks) ::munmap(stack, kStackSize + PageSize());
    }
};
thread_local StackCache tl_stacks;

thread_local Coroutine* tl_current = nullptr;

// Boost.Context's stack allocator interface, over the cache.
class CachedStack {
public:
    CachedStack(const void*& bottom, size_t& size) : bottom_(bottom), size_(size) {}

    boost::context::stack_context allocate() {
        const size_t mapping = kStackSize + PageSize();
        void* base = nullptr;
        if (!tl_stacks.stacks.empty()) {
            base = tl_stacks.stacks.back();
            tl_stacks.stacks.pop_back();
        } else {
            base = ::mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (base == MAP_FAILED) throw std::bad_alloc();
            // The lowest page stays inaccessible: an overflow faults there.
            if (::mprotect(base, PageSize(), PROT_NONE) != 0) {
                ::munmap(base, mapping);
                throw std::bad_alloc();
            }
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
        if (tl_stacks.stacks.size() < kCachedStacks) {
            tl_stacks.stacks.push_back(base);
            return;
        }
        ::munmap(base, context.size);
    }

private:
    const void*& bottom_;
    size_t& size_;
};

}  // namespace

Coroutine::Coroutine(std::function<void()> body)
    : body_(std::move(body)),
      fiber_(std::allocator_arg, CachedStack(stackBottom_, stackSize_),
             [this](boost::context::fiber&& caller) { return Enter(std::move(caller)); }) {
#if defined(__SANITIZE_THREAD__)
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Coroutine::~Coroutine() {
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(tsanFiber_);
#endif
}

Coroutine* Coroutine::Current() { return tl_current; }

void Coroutine::Resume() {
    outer_ = tl_current;
    tl_current = this;
    StartSwitchIn();
    fiber_ = std::move(fiber_).resume();
    FinishSwitchOut();
    tl_current = outer_;
}

void Coroutine::Suspend() {
    StartSwitchOut(false);
    caller_ = std::move(caller_).resume();
    FinishSwitchIn();
}

boost::context::fiber Coroutine::Enter(boost::context::fiber&& caller) {
    caller_ = std::move(caller);
    FinishSwitchIn();
    body_();
    done_ = true;
    StartSwitchOut(true);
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

void Coroutine::StartSwitchOut(bool leaving) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(leaving ? nullptr : &ownFakeStack_, callerBottom_, callerSize_);
#else
    (void)leaving;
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
