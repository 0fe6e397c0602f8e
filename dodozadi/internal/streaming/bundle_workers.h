// How many of one bundle's deflate jobs run at once on the shared pool, from
// the environment, read for each bundle like the service's other settings.
#pragma once

#include "dodozadi/internal/streaming/logger.h"

namespace dodozadi::streaming {

inline constexpr const char* kBundleWorkersVariable = "KZR_DODOZADI_BUNDLE_WORKERS";
inline constexpr int kDefaultBundleWorkers = 2;

// From 1 to the number of CPUs the service may run on: a larger value is
// lowered to that number. Unset or empty gives the default (also lowered);
// a value that is not a number from 1 up is logged and gives the default.
int getBundleWorkers(Logger& logger);

}  // namespace dodozadi::streaming
