// Metrics whose values are read when Prometheus scrapes: figures that the
// code keeps anyway (open connections, pool threads, children running), so
// counting them costs nothing between scrapes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <prometheus/client_metric.h>
#include <prometheus/collectable.h>
#include <prometheus/metric_type.h>

namespace platform::metrics {

// A sample of a counter or a gauge.
prometheus::ClientMetric Sample(prometheus::MetricType type, double value);

class ScrapedValues final : public prometheus::Collectable {
public:
    // Values of one family, each with the value of its one label ("" label
    // name: a single value without labels).
    using Read = std::function<std::vector<std::pair<std::string, double>>()>;

    void Add(std::string name, std::string help, prometheus::MetricType type, std::function<double()> read);
    void AddLabelled(std::string name, std::string help, prometheus::MetricType type, std::string label, Read read);

    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    struct Family {
        std::string name;
        std::string help;
        prometheus::MetricType type;
        std::string label;
        Read read;
    };
    std::vector<Family> families_;
};

}  // namespace platform::metrics
