// An allocator for buffers that grow with what a client sends, such as the
// fields of a request head: blocks of 128 KiB and more are mapped and
// unmapped directly, so their memory goes back to the system once freed.
// (malloc would serve them from the freeing thread's arena after the first
// such free, where a later head's memory stays resident.)
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace platform::http {

template <class T>
class MappedAllocator {
public:
    using value_type = T;

    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) {}

    T* allocate(size_t count) {
        size_t bytes = count * sizeof(T);
        if (bytes < kMappedSize) return static_cast<T*>(::operator new(bytes));
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t count) {
        size_t bytes = count * sizeof(T);
        if (bytes < kMappedSize) return ::operator delete(block);
        ::munmap(block, bytes);
    }

    template <class U>
    bool operator==(const MappedAllocator<U>&) const {
        return true;
    }

private:
    static constexpr size_t kMappedSize = 128 << 10;
};

// Frees a block of size chars from MappedAllocator; a deleter for unique_ptr.
struct MappedRelease {
    size_t size = 0;
    void operator()(char* block) const { MappedAllocator<char>().deallocate(block, size); }
};

}  // namespace platform::http
