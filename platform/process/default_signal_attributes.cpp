/*
 * Fills the spawn attributes once at construction, pairing their init with the destroy in the
 * destructor.
 */
#include "platform/process/default_signal_attributes.h"

#include <signal.h>

namespace platform::process {

DefaultSignalAttributes::DefaultSignalAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    // Without these flags posix_spawn ignores the two sets stored above.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

DefaultSignalAttributes::~DefaultSignalAttributes() { posix_spawnattr_destroy(&attributes_); }

}  // namespace platform::process
