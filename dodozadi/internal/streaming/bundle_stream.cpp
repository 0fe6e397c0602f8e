// Bundles: the record is looked up, the depot client prints the snapshot it
// names, and its tagged output is converted into a zip archive on the way to
// the client.
#include "dodozadi/internal/streaming/bundle_stream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "dodozadi/internal/streaming/bundle_workers.h"
#include "dodozadi/internal/streaming/command_runner.h"
#include "dodozadi/internal/streaming/depot_env.h"
#include "dodozadi/internal/streaming/metrics.h"
#include "dodozadi/internal/streaming/vx_print_zip_writer.h"
#include "platform/log/quote.h"
#include "platform/sync/helper_thread_call.h"

namespace dodozadi::streaming {
namespace {

using platform::http::Request;
using platform::http::ResponseWriter;

// Logs "request was cancelled" when the request's context ends before the
// stream is over: from the cancellation itself, so a bundle costs no thread
// to watch it. Going out of scope ends the watch.
class CancellationWatcher {
public:
    CancellationWatcher(const Request& r, Logger& logger) : request_(r), logger_(logger) {
        callback_ = r.ContextOnLoop()->OnDone([this] { Report(true); });
    }
    ~CancellationWatcher() {
        // A cancellation that came first is reported here if its callback
        // has not run yet; after this none is.
        Report(request_.ContextOnLoop()->Done());
        request_.ContextOnLoop()->RemoveCallback(callback_);
    }
    CancellationWatcher(const CancellationWatcher&) = delete;
    CancellationWatcher& operator=(const CancellationWatcher&) = delete;

private:
    void Report(bool cancelled) {
        if (!settled_.exchange(true) && cancelled) logger_.Error("request was cancelled", &request_);
    }

    const Request& request_;
    Logger& logger_;
    std::atomic<bool> settled_{false};
    uint64_t callback_ = 0;
};

void streamBundle(Logger& logger, ResponseWriter& w, Request& r, const std::vector<std::string>& viewPaths,
                  const std::optional<std::string>& commitId) {
    // Declared first so that the done signal is raised last, after the archive is closed.
    CancellationWatcher watcher(r, logger);

    auto runner = newCommandRunner(r.ContextOnLoop(), kDepotClient, bundlePrintArguments(viewPaths, commitId));
    // SetEnv puts the service's environment in front of these.
    runner->SetEnv(depotRequestEntries(r.Headers.Get("X-VXTICKET"), r.FormValue("vxuser")));

    auto zipWriter = NewVxPrintZipWriter(w, logger, bundleBaseDir(r.FormValue("filename")), getBundleWorkers(logger));
    runner->SetStdout(*zipWriter);
    // Deflated jobs go out while the depot client is silent, too.
    if (int progress = zipWriter->ProgressFd(); progress >= 0)
        runner->SetSideWork(progress, [&zipWriter] { return zipWriter->DeliverDone(); });
    runner->SetStderr(logger);
    if (auto ran = runner->Run(); !ran) logInternalServerError(logger, r, ran.error());
    // Run has returned, so both copies are over and nothing writes to the converter now.
    if (auto closed = zipWriter->Close(); !closed) logger.Error(closed.error(), &r);
    Metrics().bundleInputBytes.Increment(static_cast<double>(zipWriter->InputBytes()));
    Metrics().bundleArchiveBytes.Increment(static_cast<double>(zipWriter->ArchiveBytes()));
}

// Looks a record up on a helper thread while the request waits on its loop:
// the database driver blocks where the loop cannot see.
template <typename Record>
platform::Result<Record> lookUp(
    Logger& logger,
    const std::function<platform::Result<Record>(db::DataProvider&, const platform::sync::ContextPtr&)>& lookup,
    const Request& r) {
    auto provider = newDataProvider(logger);
    const platform::sync::ContextPtr& ctx = r.ContextOnLoop();
    std::optional<platform::Result<Record>> found;
    auto start = std::chrono::steady_clock::now();
    if (auto called = platform::sync::CallOnHelperThread([&] { found = lookup(*provider, ctx); }); !called)
        return std::unexpected(called.error());
    Metrics().lookupSeconds.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!*found && !found->error().Is(db::kNoDocument)) Metrics().lookupErrors.Increment();
    return std::move(*found);
}

// A lookup that found no record is logged as such; any other failure as an
// internal server error. The response is left untouched either way.
void lookupFailed(Logger& logger, const Request& r, const platform::Error& error, const std::string& notFound) {
    if (error.Is(db::kNoDocument)) {
        logger.Error(notFound, &r);
    } else {
        logInternalServerError(logger, r, error);
    }
}

}  // namespace

DataProviderFactory newDataProvider = [](db::Logger& logger) { return db::NewDataProvider(logger); };

std::vector<std::string> bundlePrintArguments(const std::vector<std::string>& viewPaths,
                                              const std::optional<std::string>& commitId) {
    std::vector<std::string> arguments = {"-ztag"};
    for (size_t index = 0; index < viewPaths.size(); ++index) {
        arguments.push_back("-zlimitMap" + std::to_string(index) + "=" + viewPaths[index]);
    }
    arguments.push_back("print");
    arguments.push_back(commitId && !commitId->empty() ? "//...@" + *commitId : "//...");
    return arguments;
}

std::string bundleBaseDir(std::string_view filename) {
    size_t lastElement = filename.rfind('/');
    lastElement = lastElement == std::string_view::npos ? 0 : lastElement + 1;
    size_t extension = filename.rfind('.');
    if (extension == std::string_view::npos || extension < lastElement) return std::string(filename);
    return std::string(filename.substr(0, extension));
}

void serveAssetBundle(ResponseWriter& w, Request& r, Logger& logger, const std::string& id) {
    auto bundle = lookUp<db::model::AssetBundle>(
        logger, [&](db::DataProvider& provider, const auto& ctx) { return provider.GetAssetBundle(ctx, id); }, r);
    if (!bundle)
        return lookupFailed(logger, r, bundle.error(), "asset bundle not found: " + platform::log::EscapeControls(id));
    streamBundle(logger, w, r, bundle->ViewPaths, std::nullopt);
}

void serveFileReviewAssetBundle(ResponseWriter& w, Request& r, Logger& logger, const std::string& id) {
    auto review = lookUp<db::model::FileReview>(
        logger, [&](db::DataProvider& provider, const auto& ctx) { return provider.GetFileReview(ctx, id); }, r);
    if (!review)
        return lookupFailed(logger, r, review.error(), "file review not found: " + platform::log::EscapeControls(id));
    streamBundle(logger, w, r, review->ViewPaths, review->HeadCommitId);
}

}  // namespace dodozadi::streaming
