// How many CPUs the process may run on.
#pragma once

namespace platform::sync {

// The CPUs of the process's affinity mask (at least 1): threads beyond that
// number doing CPU work would only take turns.
int UsableCpus();

}  // namespace platform::sync
