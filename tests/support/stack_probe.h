// For tests of stack pages given back to the system: a call that writes a
// large frame, and whether the page of an address is resident.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace kzr::test {

// ASan may put a frame on a fake stack of its own, whose pages say nothing of
// the coroutine's stack.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFramesOnTheirStack = false;
#else
inline constexpr bool kFramesOnTheirStack = true;
#endif

// Writes a 128 KiB frame and returns the address of its lowest byte.
[[gnu::noinline]] inline uintptr_t WriteDeepFrame() {
    volatile char frame[128 << 10];
    for (size_t i = 0; i < sizeof frame; i += 512) frame[i] = 1;
    return reinterpret_cast<uintptr_t>(&frame[0]);
}

inline bool PageResident(uintptr_t address) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char state = 0;
    ::mincore(reinterpret_cast<void*>(address & ~(page - 1)), page, &state);
    return (state & 1) != 0;
}

}  // namespace kzr::test
