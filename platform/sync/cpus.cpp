/*
 * Counts the CPUs in the affinity mask, or the hardware's when the mask cannot be read.
 */
#include "platform/sync/cpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace platform::sync {

int UsableCpus() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace platform::sync
