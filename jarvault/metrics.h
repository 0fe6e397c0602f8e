// The repository's own metrics: uploads and deletes by outcome, bytes
// stored, and the open-file cache's hits and misses. They are counted
// whether or not they are served.
#pragma once

#include <memory>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/registry.h>

#include "platform/http/files/open_file_cache.h"

namespace jarvault {

class RepositoryMetrics {
    // First: the references below point into it.
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>& uploads_;
    prometheus::Family<prometheus::Counter>& deletes_;

public:
    RepositoryMetrics();

    // What the metrics endpoint serves, the cache's figures read at each scrape.
    std::vector<std::shared_ptr<prometheus::Collectable>> Sources(const platform::http::OpenFileCache& cache) const;

    prometheus::Counter& uploadsStored;
    prometheus::Counter& uploadsChecksumConflict;   // 409: a checksum that disagrees with its artifact
    prometheus::Counter& uploadsImmutableConflict;  // 409: -immutable keeps the stored release
    prometheus::Counter& uploadsFailed;             // 500
    prometheus::Counter& deletesDone;
    prometheus::Counter& deletesImmutableConflict;
    prometheus::Counter& deletesFailed;
    prometheus::Counter& bytesStored;
};

RepositoryMetrics& Metrics();

}  // namespace jarvault
