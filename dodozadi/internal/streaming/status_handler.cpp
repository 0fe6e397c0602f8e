/*
 * Answers a probe with a small JSON body: "/ready" gives 200 if both checks pass and 503
 * otherwise, and another path gives 200 without checking anything. The checks run as two tasks of
 * one error group, and the answer waits for both to end. Error details go to the log, while the
 * client sees only "unavailable".
 */
#include "dodozadi/internal/streaming/status_handler.h"

#include <chrono>
#include <string>

#include "dodozadi/internal/streaming/counted_request.h"
#include "dodozadi/internal/streaming/db/client.h"
#include "dodozadi/internal/streaming/depot_env.h"
#include "dodozadi/internal/streaming/metrics.h"
#include "platform/process/command.h"
#include "platform/process/environment.h"
#include "platform/sync/error_group.h"

namespace dodozadi::streaming {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOk = R"({"status":"ok"})";
constexpr std::string_view kUnavailable = R"({"status":"unavailable"})";

// The status has to precede the body. A failed write is dropped, since no other answer could
// follow it.
void answer(platform::http::ResponseWriter& w, int status, std::string_view body) {
    w.WriteHeader(status);
    (void)w.Write(body);
}

}  // namespace

void StatusHandler::ServeHTTP(ResponseWriter& w, Request& r) {
    Logger.Print("Status check " + r.Path);
    w.Header().Set("Content-Type", "application/json; charset=utf-8");
    CountedRequest counted(Conns);
    if (r.Path == "/ready") {
        r.SetKind("ready");
        if (auto isReady = ready(r); !isReady) {
            Logger.Error(isReady.error(), &r);
            Metrics().unavailable.Increment();
            answer(w, 503, kUnavailable);
        } else {
            Metrics().ready.Increment();
            answer(w, 200, kOk);
        }
    } else {
        r.SetKind("live");
        answer(w, 200, kOk);
    }
}

platform::Status StatusHandler::ready(const Request& r) {
    platform::sync::ErrorGroup group(r.Context());
    // Both tasks hold a reference to this local, so Wait has to come before the function returns.
    auto checked = r.WithContext(group.Context());
    // A check that cannot be started fails the group; the other is then not started.
    if (group.Go([this, &checked] { return mongoUp(*checked); })) {
        (void)group.Go([this, &checked] { return vxUp(*checked); });
    }
    if (auto failed = group.Wait()) return platform::Fail(*failed);
    return {};
}

MongoClientFactory newReadinessClient = db::NewClient;

platform::Status StatusHandler::mongoUp(const Request& r) {
    // The environment is read anew for each probe, and the 500 ms limits keep an unreachable
    // server from stalling the answer.
    auto client = newReadinessClient(db::ClientOpts{.Uri = platform::process::EnvironmentValue("KZR_DB_URI"),
                                                    .DbName = platform::process::EnvironmentValue("KZR_DB_NAME"),
                                                    .ConnectionTimeout = 500ms,
                                                    .ServerSelectionTimeout = 500ms});
    if (!client) return platform::Fail(client.error());
    platform::Status pinged = (*client)->Ping(r.Context(), std::nullopt);
    // A failed close is only logged: the ping alone decides, so a server that answered it still
    // passes.
    if (auto closed = (*client)->Close(r.Context()); !closed) Logger.Error(closed.error(), &r);
    return pinged;
}

platform::Status StatusHandler::vxUp(const Request& r) {
    platform::process::Command info(r.Context(), kDepotClient, {"info"});
    info.Env = depotServiceEnvironment();
    // One pipe carries both of the child's streams, so one copier writes here.
    platform::io::StringWriter output;
    info.Stdout = &output;
    info.Stderr = &output;
    platform::Status ran = info.Run();
    // The output is logged here because the returned status goes on without it. A failed ping also
    // cancels this command, so the entry alone does not prove that the depot is down.
    if (!ran) Logger.Error("vx info failed:\n" + output.bytes, &r);
    return ran;
}

}  // namespace dodozadi::streaming
