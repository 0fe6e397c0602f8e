#include "platform/http/connection.h"

#include <cctype>
#include <exception>

#include "platform/http/client_watch.h"
#include "platform/http/request_body.h"
#include "platform/http/request_reader.h"
#include "platform/http/request_target.h"
#include "platform/http/response.h"
#include "platform/log/line_logger.h"

namespace platform::http {

namespace {

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

bool IsContinueExpectation(std::string_view value) {
    constexpr std::string_view kExpected = "100-continue";
    if (value.size() != kExpected.size()) return false;
    for (size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != kExpected[i]) return false;
    return true;
}

Request MakeRequest(RequestHead& head, RequestTarget& target, const ConnectionSocket& socket) {
    Request request;
    request.Method = std::move(head.method);
    request.Target = std::move(head.target);
    request.Path = std::move(target.path);
    request.RawPath = std::move(target.rawPath);
    request.RawQuery = std::move(target.rawQuery);
    request.HasQuery = target.hasQuery;
    request.ProtoMajor = head.versionMajor;
    request.ProtoMinor = head.versionMinor;
    request.Proto = "HTTP/" + std::to_string(head.versionMajor) + "." + std::to_string(head.versionMinor);
    request.Host = target.host.empty() ? head.headers.Get("Host") : std::move(target.host);
    request.RemoteAddr = socket.RemoteAddr();
    request.Headers = std::move(head.headers);
    return request;
}

// Runs the handler for one request and finishes its answer. Returns whether
// the connection can carry another request.
bool ServeRequest(ConnectionSocket& socket, RequestReader& reader, RequestHead& head, RequestTarget& target,
                  const Handler& handler, DisconnectWatcher& watcher) {
    bool http11 = head.versionMajor > 1 || (head.versionMajor == 1 && head.versionMinor >= 1);
    bool expectsContinue = http11 && head.hasBody && IsContinueExpectation(head.headers.Get("Expect"));
    bool keepAlive = head.keepAlive;
    Request request = MakeRequest(head, target, socket);

    auto body = std::make_shared<RequestBody>(reader, socket, expectsContinue);
    auto [context, cancel] = sync::Context::WithCancel(sync::Context::Background());
    auto watch = std::make_shared<ClientWatch>(watcher, socket.Fd(), cancel);
    request.body_ = body;
    request.context_ = context;
    request.contextObserver_ = watch;
    request.tempFiles_ = std::make_shared<TempFiles>();
    body->OnConsumed([&] { watch->BodyConsumed(reader.HasBufferedBytes()); });

    Response response(socket, *body, {.head = request.Method == "HEAD", .http11 = http11, .keepAlive = keepAlive});

    bool completed = true;
    try {
        handler(response, request);
    } catch (const std::exception& e) {
        log::StandardError().Print("http: handler failed for " + socket.RemoteAddr() + ": " + e.what());
        completed = false;
    }
    body->OnConsumed(nullptr);
    watch->End();
    cancel();

    if (completed) response.Finish();
    bool keep = completed && response.KeepsConnection();
    body->Detach();
    return keep;
}

}  // namespace

void ServeConnection(ConnectionSocket& socket, const Handler& handler, DisconnectWatcher& watcher) {
    RequestReader reader(socket);
    for (;;) {
        auto head = reader.ReadHead();
        if (!head) {
            if (head.error() == HeadFailure::Closed) return;
            socket.Send({head.error() == HeadFailure::TooLarge ? kHeadTooLarge : kBadRequest});
            socket.CloseGracefully();
            return;
        }
        auto target = ParseRequestTarget(head->method, head->target);
        if (!target) {
            socket.Send({kBadRequest});
            socket.CloseGracefully();
            return;
        }
        if (!ServeRequest(socket, reader, *head, *target, handler, watcher)) {
            socket.CloseGracefully();
            return;
        }
        reader.ReleaseMemory();
    }
}

}  // namespace platform::http
