// The standard process_* metrics, read from /proc at each scrape: CPU
// seconds, resident and virtual memory, open and allowed descriptors,
// threads, and the start time.
#pragma once

#include <prometheus/collectable.h>

namespace platform::metrics {

class ProcessMetrics final : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace platform::metrics
