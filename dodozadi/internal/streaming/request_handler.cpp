#include "dodozadi/internal/streaming/request_handler.h"

#include "dodozadi/internal/streaming/bundle_stream.h"
#include "dodozadi/internal/streaming/command_stream.h"
#include "dodozadi/internal/streaming/counted_request.h"
#include "dodozadi/internal/streaming/dodozadi.h"
#include "dodozadi/internal/streaming/metrics.h"
#include "platform/http/files/opened_file_reader.h"
#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"

namespace dodozadi::streaming {
namespace {

// The text with '"' and '\' escaped by a backslash, so that it stays inside
// the quotes of a quoted-string and cannot end it to add parameters.
std::string quotedStringContent(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The file at path opened for reading, through files where there is a cache.
// In a frame of its own: the opened file's status stays off the stack that a
// stream waiting for its client keeps.
[[gnu::noinline]] platform::Result<std::unique_ptr<platform::http::OpenedFileReader>> openForStreaming(
    platform::http::OpenFileCache* files, const std::string& path) {
    auto opened = files ? files->Open(path) : platform::http::OpenReadOnly(path);
    if (!opened) return platform::Fail(std::move(opened.error()));
    return std::make_unique<platform::http::OpenedFileReader>(std::move(*opened), path);
}

}  // namespace

platform::http::SystemTime RealClock::Now() const { return std::chrono::system_clock::now(); }

void RequestHandler::ServeHTTP(ResponseWriter& w, Request& r) {
    Logger.Print("Serving " + r.RequestURI());
    // The dispatch goes on even when the range check has answered 416.
    std::optional<Range> range = getRangeHeaders(w, r);
    writeHeaders(w, r, range);

    CountedRequest counted(Conns);

    std::vector<std::string> command = r.FormValues("command[]");
    if (!command.empty()) {
        ActiveStream active(r, "command");
        streamCommand(w, r, command, range);
    } else if (std::string file = r.FormValue("file"); !file.empty()) {
        ActiveStream active(r, "file");
        streamFile(w, r, file);
    } else if (std::string id = r.FormValue("asset_bundle"); !id.empty()) {
        ActiveStream active(r, "bundle");
        streamAssetBundle(w, r, id);
    } else if (std::string reviewId = r.FormValue("file_review"); !reviewId.empty()) {
        ActiveStream active(r, "bundle");
        streamFileReviewAssetBundle(w, r, reviewId);
    } else {
        platform::http::ErrorReply(w, "Bad request", 400);
        Logger.Error("no command[], file, asset_bundle or file_review parameter found", &r);
    }
}

void RequestHandler::writeHeaders(ResponseWriter& w, Request& r, const std::optional<Range>& range) {
    auto& headers = w.Header();
    headers.Set("Last-Modified", platform::http::FormatHttpDate(Timer.Now()));
    // Set even when empty: an empty Content-Type keeps the HTTP layer from guessing.
    headers.Set("Content-Type", r.FormValue("type"));
    headers.Set("Content-Disposition",
                r.FormValue("disposition") + "; filename=\"" + quotedStringContent(r.FormValue("filename")) + "\"");
    if (range) {
        writeRangeHeaders(w, r, *range);
    } else if (std::string size = r.FormValue("size"); !size.empty()) {
        headers.Set("Content-Length", size);
    }
}

void RequestHandler::streamFile(ResponseWriter& w, Request& r, const std::string& path) {
    auto file = openForStreaming(Files, path);
    if (!file) {
        platform::http::ErrorReply(w, "404 page not found", 404);
        Logger.Error(file.error(), &r);
        return;
    }
    SyncWaitGroup routines;
    Dodozadi pump{w, **file, routines, r, Logger};
    routines.Add(1);
    pump.Stream();
    routines.Wait();
}

std::optional<Range> RequestHandler::getRangeHeaders(ResponseWriter& w, Request& r) {
    return requestRange(w, r, Logger);
}

void RequestHandler::writeRangeHeaders(ResponseWriter& w, Request& r, const Range& range) {
    setRangeHeaders(w, r, range);
}

void RequestHandler::streamCommand(ResponseWriter& w, Request& r, const std::vector<std::string>& command,
                                   const std::optional<Range>& range) {
    serveCommand(w, r, Logger, command, range);
}

void RequestHandler::streamAssetBundle(ResponseWriter& w, Request& r, const std::string& id) {
    serveAssetBundle(w, r, Logger, id);
}

void RequestHandler::streamFileReviewAssetBundle(ResponseWriter& w, Request& r, const std::string& id) {
    serveFileReviewAssetBundle(w, r, Logger, id);
}

void RequestHandler::InternalServerErrorResponse(const Request& r, const platform::Error& error) {
    logInternalServerError(Logger, r, error);
}

}  // namespace dodozadi::streaming
