/*
 * Registers the upload, delete and byte counters in one registry and hands that registry, with the
 * figures of the open-file cache, to whoever serves metrics. Metrics() gives the process its
 * single instance, whose public counters other code increments directly.
 */
#include "jarvault/metrics.h"

#include "platform/metrics/scraped_values.h"

namespace jarvault {

// Members are initialized in the order the class declares them, so the registry exists before the
// families and the families before their counters. Adding each outcome here makes it appear with
// value 0 before its first event.
RepositoryMetrics::RepositoryMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      uploads_(prometheus::BuildCounter()
                   .Name("jarvault_uploads_total")
                   .Help("PUT requests by outcome: stored, checksum_conflict, immutable_conflict, failed")
                   .Register(*registry_)),
      deletes_(prometheus::BuildCounter()
                   .Name("jarvault_deletes_total")
                   .Help("DELETE requests by outcome: deleted, immutable_conflict, failed")
                   .Register(*registry_)),
      uploadsStored(uploads_.Add({{"outcome", "stored"}})),
      uploadsChecksumConflict(uploads_.Add({{"outcome", "checksum_conflict"}})),
      uploadsImmutableConflict(uploads_.Add({{"outcome", "immutable_conflict"}})),
      uploadsFailed(uploads_.Add({{"outcome", "failed"}})),
      deletesDone(deletes_.Add({{"outcome", "deleted"}})),
      deletesImmutableConflict(deletes_.Add({{"outcome", "immutable_conflict"}})),
      deletesFailed(deletes_.Add({{"outcome", "failed"}})),
      bytesStored(prometheus::BuildCounter()
                      .Name("jarvault_stored_bytes_total")
                      .Help("Bytes of the files stored by uploads")
                      .Register(*registry_)
                      .Add({})) {}

std::vector<std::shared_ptr<prometheus::Collectable>> RepositoryMetrics::Sources(
    const platform::http::OpenFileCache& cache) const {
    using prometheus::MetricType;
    // The callbacks hold the cache by reference, so it must outlive the returned sources.
    auto values = std::make_shared<platform::metrics::ScrapedValues>();
    values->Add("jarvault_open_file_cache_hits_total", "Downloads served from a kept descriptor", MetricType::Counter,
                [&cache] { return static_cast<double>(cache.Hits()); });
    values->Add("jarvault_open_file_cache_misses_total", "Downloads that opened their file", MetricType::Counter,
                [&cache] { return static_cast<double>(cache.Misses()); });
    return {registry_, values};
}

RepositoryMetrics& Metrics() {
    // Built on the first call; the language makes that safe when several threads arrive at once.
    static RepositoryMetrics metrics;
    return metrics;
}

}  // namespace jarvault
