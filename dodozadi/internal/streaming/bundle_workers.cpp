/*
 * Settles a bundle's worker count from an environment variable, with the usable CPUs capping both
 * the default and a configured value.
 */
#include "dodozadi/internal/streaming/bundle_workers.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dodozadi/internal/streaming/decimal.h"
#include "platform/sync/cpus.h"

namespace dodozadi::streaming {

int getBundleWorkers(Logger& logger) {
    int cpus = platform::sync::UsableCpus();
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
    // The minimum is taken in 64 bits before narrowing, so 5000000000 on 8 CPUs gives 8 rather
    // than a wrapped int.
    return static_cast<int>(std::min<int64_t>(*workers, cpus));
}

}  // namespace dodozadi::streaming
