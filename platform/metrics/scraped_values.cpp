/*
 * Keeps a list of families with a callback each, and calls the callbacks in Collect to build the
 * samples. Single values and labelled ones share one path, since Add wraps its function into the
 * labelled form. The list has no lock, so registration must be over before scrapes can run on
 * other threads.
 */
#include "platform/metrics/scraped_values.h"

#include <prometheus/metric_family.h>

namespace platform::metrics {

prometheus::ClientMetric Sample(prometheus::MetricType type, double value) {
    prometheus::ClientMetric metric;
    if (type == prometheus::MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    return metric;
}

void ScrapedValues::Add(std::string name, std::string help, prometheus::MetricType type, std::function<double()> read) {
    // The empty label name makes Collect leave the labels off, so the empty label value in the
    // pair is never exported.
    families_.push_back({std::move(name), std::move(help), type, "", [read = std::move(read)] {
                             return std::vector<std::pair<std::string, double>>{{"", read()}};
                         }});
}

void ScrapedValues::AddLabelled(std::string name, std::string help, prometheus::MetricType type, std::string label,
                                Read read) {
    families_.push_back({std::move(name), std::move(help), type, std::move(label), std::move(read)});
}

std::vector<prometheus::MetricFamily> ScrapedValues::Collect() const {
    std::vector<prometheus::MetricFamily> collected;
    for (const Family& family : families_) {
        prometheus::MetricFamily out{family.name, family.help, family.type, {}};
        // Runs the callback on the scraping thread. An empty result leaves a family without
        // samples.
        for (auto& [labelValue, value] : family.read()) {
            prometheus::ClientMetric metric = Sample(family.type, value);
            if (!family.label.empty()) metric.label = {{family.label, labelValue}};
            out.metric.push_back(std::move(metric));
        }
        collected.push_back(std::move(out));
    }
    return collected;
}

}  // namespace platform::metrics
