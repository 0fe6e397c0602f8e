/*
 * Builds the segment's name from the process id, so process 1234 unlinks "/mongoc-1234"; a failed
 * unlink is ignored.
 */
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "dodozadi/internal/streaming/db/client.h"

namespace dodozadi::streaming::db {

void ReleaseDriverCounters() {
    std::string name = "/mongoc-" + std::to_string(::getpid());
    ::shm_unlink(name.c_str());
}

}  // namespace dodozadi::streaming::db
