/*
 * Gathers metric families from a set of sources at the moment of each GET or HEAD and replies with
 * them as text. The constructor wires router and server together, Start binds the port and hands
 * the serving loop to a thread, and the destructor ends that thread.
 */
#include "platform/metrics/metrics_endpoint.h"

#include <sstream>

#include <prometheus/text_serializer.h>

#include "platform/http/routing/replies.h"
#include "platform/http/routing/router.h"

namespace platform::metrics {

namespace {

// The handler keeps a reference to the endpoint, which is still being constructed when this runs;
// it is used only once a request arrives. The endpoint must therefore stay at its address.
http::Router Routes(const MetricsEndpoint& endpoint) {
    http::Router router;
    router.Handle("/metrics", [&endpoint](http::ResponseWriter& w, http::Request& r) {
        if (r.Method != "GET" && r.Method != "HEAD") {
            w.Header().Set("Allow", "GET, HEAD");
            http::ErrorReply(w, "Method Not Allowed", 405);
            return;
        }
        w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        (void)w.Write(endpoint.Text());
    });
    return router;
}

}  // namespace

// One loop is plenty for a scrape every few seconds.
MetricsEndpoint::MetricsEndpoint(std::vector<std::shared_ptr<prometheus::Collectable>> sources)
    : sources_(std::move(sources)), router_(Routes(*this)), server_(router_.AsHandler(), 1) {}

MetricsEndpoint::~MetricsEndpoint() {
    // Closing comes before the join, which waits for Serve to return. A std::thread destroyed
    // while joinable would end the program.
    server_.Close();
    if (serving_.joinable()) serving_.join();
}

Status MetricsEndpoint::Start(int64_t port) {
    // Listening happens on the caller's thread, so a port that cannot be bound is reported by
    // Start itself.
    if (auto listening = server_.Listen("127.0.0.1:" + std::to_string(port)); !listening) return listening;
    try {
        // std::thread throws system_error when no thread can be made; it is turned into a Status
        // here.
        serving_ = std::thread([this] { (void)server_.Serve(); });
    } catch (const std::system_error& error) {
        return Fail(std::string("metrics: cannot start serving: ") + error.what());
    }
    return {};
}

std::string MetricsEndpoint::Text() const {
    std::vector<prometheus::MetricFamily> families;
    for (const auto& source : sources_) {
        auto collected = source->Collect();
        families.insert(families.end(), std::make_move_iterator(collected.begin()),
                        std::make_move_iterator(collected.end()));
    }
    std::ostringstream text;
    prometheus::TextSerializer().Serialize(text, families);
    return text.str();
}

}  // namespace platform::metrics
