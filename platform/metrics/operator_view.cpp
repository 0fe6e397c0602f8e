/*
 * Sets up the optional access log and metrics endpoint for a server and feeds both from a single
 * observer. DefineFlags binds the command line to the options, and Start then builds the parts in
 * order: the log first, since the metrics report its lost lines, then the endpoint, and the
 * observer last, once nothing can fail any more.
 */
#include "platform/metrics/operator_view.h"

#include "platform/metrics/process_metrics.h"
#include "platform/metrics/scraped_values.h"

namespace platform::metrics {

namespace {

// Values are registered as callbacks that hold the server by reference and the log by pointer, so
// both must outlive the callbacks' use. A null accessLog leaves its metric out.
std::shared_ptr<ScrapedValues> ServerValues(const std::string& program, const http::Server& server,
                                            const http::AccessLog* accessLog) {
    using prometheus::MetricType;
    auto values = std::make_shared<ScrapedValues>();
    // Takes a pointer to a ServerStats member and returns a callback that calls Stats anew each
    // time it runs, so a value is as fresh as the call.
    auto stat = [&server](auto field) {
        return [&server, field] { return static_cast<double>(server.Stats().*field); };
    };
    values->Add(program + "_http_open_connections", "Client connections open now", MetricType::Gauge,
                stat(&http::ServerStats::openConnections));
    values->Add(program + "_http_loop_hand_offs_total",
                "Times an event loop went to another thread, for a handler that waits where the loop cannot see",
                MetricType::Counter, stat(&http::ServerStats::handOffs));
    values->Add(program + "_http_pool_threads", "Threads of the server's pool, busy or idle", MetricType::Gauge,
                stat(&http::ServerStats::poolThreads));
    values->Add(program + "_http_suspended_handlers", "Requests waiting on their event loop for a socket or pipe",
                MetricType::Gauge, stat(&http::ServerStats::suspendedHandlers));
    if (accessLog) {
        values->Add(program + "_access_log_dropped_lines_total", "Access log lines lost to failed writes",
                    MetricType::Counter, [accessLog] { return static_cast<double>(accessLog->DroppedLines()); });
    }
    return values;
}

}  // namespace

// The flags are given addresses inside options, which must stay in place until they have been
// parsed.
void OperatorView::DefineFlags(flags::FlagSet& flags, OperatorViewOptions& options) {
    flags.String(&options.accessLogPath, "access-log", "",
                 "File to append a JSON line per finished request to (- for standard output; none when empty)");
    flags.Int64(&options.metricsPort, "metrics-port", 0,
                "Port on 127.0.0.1 to serve Prometheus metrics at /metrics (0: none)");
}

Result<std::unique_ptr<OperatorView>> OperatorView::Start(http::Server& server, OperatorViewOptions options) {
    // The constructor is private, out of reach of make_unique. Any early return below destroys the
    // view with whatever it has opened so far.
    std::unique_ptr<OperatorView> view(new OperatorView());
    if (!options.accessLogPath.empty()) {
        auto opened = http::AccessLog::Open(options.accessLogPath);
        if (!opened) return Fail(opened.error());
        view->accessLog_ = std::move(*opened);
    }
    if (options.metricsPort != 0) {
        view->requests_ = std::make_shared<RequestMetrics>(options.program, options.routes);
        std::vector<std::shared_ptr<prometheus::Collectable>> sources = {
            view->requests_, ServerValues(options.program, server, view->accessLog_.get()),
            std::make_shared<ProcessMetrics>()};
        // The program's own sources follow the three built in, and so come last in the served
        // text.
        sources.insert(sources.end(), options.programSources.begin(), options.programSources.end());
        // endpoint_ is the last member declared and so the first destroyed: its serving thread is
        // joined before the access log, whose count a scrape reads, goes away.
        view->endpoint_ = std::make_unique<MetricsEndpoint>(std::move(sources));
        if (auto started = view->endpoint_->Start(options.metricsPort); !started) return Fail(started.error());
    }
    // Plain pointers stay valid when the view is returned, since only the owning unique_ptr moves.
    // The observer does not keep their targets alive, so the view must outlive the server's use of
    // it.
    http::AccessLog* accessLog = view->accessLog_.get();
    RequestMetrics* requests = view->requests_.get();
    if (accessLog || requests) {
        server.SetObserver([accessLog, requests](const http::RequestRecord& record) {
            if (requests) requests->Record(record);
            if (accessLog) accessLog->Record(record);
        });
    }
    return view;
}

}  // namespace platform::metrics
