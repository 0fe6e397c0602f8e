#include "dodozadi/internal/streaming/bundle_workers.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dodozadi/internal/streaming/decimal.h"

namespace dodozadi::streaming {
namespace {

// CPUs in the service's affinity mask: more workers than that would only take turns.
int usableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

int getBundleWorkers(Logger& logger) {
    int cpus = usableCpus();
    int fallback = std::min(kDefaultBundleWorkers, cpus);
    const char* value = std::getenv(kBundleWorkersVariable);
    if (value == nullptr || *value == '\0') return fallback;
    auto workers = parseInt64(value);
    if (!workers || *workers < 1) {
        logger.Error(std::string(kBundleWorkersVariable) + ": \"" + value + "\" is not a number from 1 up, using " +
                         std::to_string(fallback),
                     nullptr);
        return fallback;
    }
    return static_cast<int>(std::min<int64_t>(*workers, cpus));
}

}  // namespace dodozadi::streaming
