#include "platform/http/connection.h"

#include <sys/epoll.h>

#include <cassert>
#include <cctype>
#include <exception>

#include "platform/http/blocking_point.h"
#include "platform/http/request_body.h"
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
// Copies of a request (Request::WithContext) share the fields of a head this
// large rather than copying them; a smaller one costs less copied than shared.
constexpr size_t kSharedHeaderBytes = 4096;
// How long a closing connection waits for the peer's last bytes and its FIN.
constexpr std::chrono::milliseconds kLingerTime{500};
// How long a request sends before it lets the loop's other connections have
// their turn: shorter than the watchdog's look, which would hand the loop on.
constexpr std::chrono::microseconds kTimeSlice{1000};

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
    if (request.Headers.Bytes() >= kSharedHeaderBytes) request.Headers.Share();
    return request;
}

}  // namespace

Connection::Connection(EventLoop& loop, ConnectionRegistry& registry, const Handler& handler,
                       const RequestObserver& observer, int fd, std::string local, std::string remote)
    : loop_(loop),
      registry_(registry),
      handler_(handler),
      observer_(observer),
      socket_(fd, std::move(local), std::move(remote)),
      reader_(socket_) {}

Connection::~Connection() { registry_.Remove(socket_.Fd()); }

void Connection::OnEvent(uint32_t events) {
    assert(loop_.CallerOwns());
    if (phase_ == Phase::Busy) {
        // The request owns the socket's reads; the watch looks for the
        // client's going.
        if (watch_) watch_->SocketEvent();
        // A request suspended on its socket goes on once the socket is ready
        // for it, or has failed.
        if (awaited_ != 0 && (events & (awaited_ | EPOLLERR | EPOLLHUP))) ResumeRequest();
        return;
    }
    socket_.NoteEvent(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
    if (phase_ == Phase::Reading) Advance();
    else if (phase_ == Phase::SendingRest) SendRest();
    else DrainLingering();
}

void Connection::OnResumed() {
    assert(loop_.CallerOwns());
    phase_ = Phase::Reading;
    watch_.reset();
    socket_.NoteEventsUnseen();
    if (!keepAfterResume_) return StartLingering();
    Advance();
}

void Connection::Advance() {
    for (;;) {
        auto head = reader_.ReadHead(loop_.Scratch());
        if (!head) {
            switch (head.error()) {
                case HeadFailure::Pending: reader_.ReleaseMemory(); return;
                case HeadFailure::Closed:
                    // Answers deferred for the peer still go to it before the close.
                    if (QueueDeferredOutput()) {
                        lingerAfterSend_ = true;
                        return;
                    }
                    return loop_.Close(this);
                case HeadFailure::TooLarge: return Refuse(kHeadTooLarge);
                case HeadFailure::Malformed: return Refuse(kBadRequest);
            }
        }
        auto target = ParseRequestTarget(head->method, head->target);
        if (!target) return Refuse(kBadRequest);
        phase_ = Phase::Busy;
        if (!StartRequest(*head, *target)) return;  // suspended: the loop resumes it
        if (!Continue(requestKeeps_)) return;
    }
}

bool Connection::StartRequest(RequestHead& head, RequestTarget& target) {
    coroutine_ = loop_.Coroutines().Take();
    if (!coroutine_) {
        // No stack to be had: the request runs on the thread, and its waits
        // hold the thread as they would without coroutines.
        sync::ScopedReadinessWaiter waiter(this);
        requestKeeps_ = ServeRequest(head, target);
        return true;
    }
    // The head and target are read before the request first suspends.
    startingHead_ = &head;
    startingTarget_ = &target;
    return RunRequest();
}

void Connection::Serve(void* connection) {
    auto& self = *static_cast<Connection*>(connection);
    self.requestKeeps_ = self.ServeRequest(*self.startingHead_, *self.startingTarget_);
}

bool Connection::RunRequest() {
    socket_.SetWaiter(this);
    sliceStart_ = {};
    if (waitingPosition_) loop_.RemoveWaiting(*std::exchange(waitingPosition_, std::nullopt));
    {
        sync::ScopedReadinessWaiter waiter(this);
        // An idle coroutine is one the request has not started on yet.
        if (coroutine_->Done()) {
            coroutine_->Start(&Connection::Serve, this);
        } else {
            coroutine_->Resume();
        }
    }
    if (!coroutine_->Done()) {
        if (parked_) {
            // The connection is the loop's from here: this thread touches it
            // no more.
            parked_ = false;
            loop_.Park(this);
        } else {
            waitingPosition_ = loop_.AddWaiting(coroutine_.get());
        }
        return false;
    }
    socket_.SetWaiter(nullptr);
    // A thread the loop was handed away from ends the coroutine instead.
    if (loop_.CallerOwns()) {
        loop_.Coroutines().Give(std::move(coroutine_));
    } else {
        coroutine_.reset();
    }
    return true;
}

void Connection::ResumeRequest() {
    if (!RunRequest()) return;
    if (Continue(requestKeeps_)) Advance();
}

bool Connection::AwaitReady(uint32_t events) { return Suspend(events, {}); }

bool Connection::AwaitReadable(std::span<const int> fds) {
    if (Suspend(0, fds)) return true;
    // Not on the request's coroutine, or the loop cannot watch the pipes: the
    // thread waits, once it has handed its loop on.
    if (!BeforeBlocking()) return false;
    sync::PollReadable(fds);
    return true;
}

bool Connection::Suspend(uint32_t events, std::span<const int> pipes) {
    if (!coroutine_ || Coroutine::Current() != coroutine_.get()) return false;
    // While suspended the handler is not running: the watchdog must not take
    // the loop for it.
    if (!loop_.CallerOwns() || (inHandler_ && !loop_.LeaveHandler())) {
        // The loop was handed on while the request ran. Rather than hold this
        // thread, the request goes back to the loop to wait (OnParked),
        // unless its handler asked for its context: that one waits where the
        // loop cannot see, and keeps its thread.
        if (watch_ && watch_->KeepsThread()) return false;
        parkedFor_ = events;
        parkedPipes_ = pipes;
        parked_ = true;
    } else if (((events & EPOLLOUT) && !WatchWritable(true)) || !WatchPipes(pipes)) {
        if (inHandler_) loop_.EnterHandler();
        return false;
    } else if (events == 0 && pipes.empty()) {
        loop_.Yield(this);
    } else {
        awaited_ = events;
    }
    loop_.NoteSuspended(+1);
    coroutine_->Suspend();
    // Resumed by the loop's owner (maybe another thread than before), on it.
    loop_.NoteSuspended(-1);
    awaited_ = 0;
    UnwatchPipes();
    if (events & EPOLLOUT) WatchWritable(false);
    if (inHandler_) loop_.EnterHandler();
    socket_.NoteEventsUnseen();
    sliceStart_ = {};
    return true;
}

bool Connection::WatchPipes(std::span<const int> pipes) {
    for (size_t i = 0; i < pipes.size(); ++i) {
        if (!loop_.WatchPipe(this, pipes[i])) {
            for (size_t j = 0; j < i; ++j) loop_.UnwatchPipe(pipes[j]);
            return false;
        }
    }
    awaitedPipes_ = pipes;
    return true;
}

void Connection::UnwatchPipes() {
    for (int fd : awaitedPipes_) loop_.UnwatchPipe(fd);
    awaitedPipes_ = {};
}

void Connection::OnPipeReady() {
    assert(loop_.CallerOwns());
    if (!awaitedPipes_.empty()) ResumeRequest();
}

bool Connection::WatchWritable(bool watch) {
    if (watch == writableWatched_) return true;
    if (!loop_.WatchWritable(this, watch)) return false;
    writableWatched_ = watch;
    return true;
}

void Connection::OnYielded() {
    assert(loop_.CallerOwns());
    ResumeRequest();
}

void Connection::OnParked() {
    if (parkedFor_ == 0 && parkedPipes_.empty()) return ResumeRequest();  // a yield
    if (!parkedPipes_.empty()) {
        // Resumed at once when the set refuses: the request then waits on its thread.
        if (!WatchPipes(std::exchange(parkedPipes_, {}))) ResumeRequest();
        return;
    }
    awaited_ = parkedFor_;
    // The socket may have become ready before the loop was told: the set
    // reports it again if so.
    if (awaited_ & EPOLLOUT) {
        if (!WatchWritable(true)) ResumeRequest();
    } else {
        loop_.Rearm(this);
    }
}

void Connection::SentSome() {
    // A request that has sent for a while yields: the loop resumes it in its
    // next round, after the others' events, whether or not its socket has
    // room (a send that finds none waits for it then). The slice starts at
    // the first send, so an answer sent in one costs no clock read.
    auto now = EventLoop::Clock::now();
    if (sliceStart_ == EventLoop::Clock::time_point{}) {
        sliceStart_ = now;
    } else if (now - sliceStart_ >= kTimeSlice) {
        Suspend(0, {});
    }
}

void Connection::Refuse(std::string_view answer) {
    phase_ = Phase::Busy;
    socket_.Send({answer});
    Continue(false);
}

bool Connection::ServeRequest(RequestHead& head, RequestTarget& target) {
    bool http11 = head.versionMajor > 1 || (head.versionMajor == 1 && head.versionMinor >= 1);
    bool expectsContinue = http11 && head.hasBody && IsContinueExpectation(head.headers.Get("Expect"));
    bool keepAlive = head.keepAlive;
    Request request = MakeRequest(head, target, socket_);

    // The body and the watch live as long as the request (and its copies),
    // so they share one allocation.
    struct RequestState {
        RequestState(RequestReader& reader, ConnectionSocket& socket, bool expectsContinue)
            : body(reader, socket, expectsContinue), watch(socket.Fd()) {}
        RequestBody body;
        ClientWatch watch;
        std::string_view kind;
    };
    auto state = std::make_shared<RequestState>(reader_, socket_, expectsContinue);
    std::shared_ptr<RequestBody> body(state, &state->body);
    std::shared_ptr<ClientWatch> watch(state, &state->watch);
    watch_ = watch;
    request.body_ = body;
    request.contextSource_ = watch;
    request.kind_ = std::shared_ptr<std::string_view>(state, &state->kind);
    body->OnConsumed([&] { watch->BodyConsumed(reader_.HasBufferedBytes()); });

    Response response(socket_, *body, {.head = request.Method == "HEAD", .http11 = http11, .keepAlive = keepAlive});

    // Read only for an observer: a short answer costs no clock otherwise.
    auto start = observer_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    bool completed = true;
    loop_.EnterHandler();
    inHandler_ = true;
    // What a handler throws is a limit of the machine met on its way (memory,
    // a stack): it costs this connection only. Faults of the code are
    // assertions, checked in the sanitizer builds.
    try {
        handler_(response, request);
    } catch (const std::exception& e) {
        log::StandardError().Print("http: handler failed for " + socket_.RemoteAddr() + ": " + e.what());
        completed = false;
    }
    inHandler_ = false;
    loop_.LeaveHandler();
    body->OnConsumed(nullptr);
    watch->End();

    if (observer_) {
        // Told before the answer's last bytes leave, so that a client holding
        // its answer finds the request logged and counted.
        int status = response.SentStatus();
        if (completed && status == 0) status = 200;  // what Finish sends
        observer_({.remoteAddr = request.RemoteAddr,
                   .method = request.Method,
                   .rawPath = request.RawPath,
                   .kind = state->kind,
                   .status = status,
                   .bytesSent = response.BodyBytes(),
                   .bytesReceived = body->Received(),
                   .duration = std::chrono::steady_clock::now() - start});
    }
    if (completed) {
        // An answer finished on the loop goes out at the end of the batch,
        // with the others' and after the log entries made meanwhile.
        socket_.DeferSends(loop_.CallerOwns());
        response.Finish();
        socket_.DeferSends(false);
    }
    bool keep = completed && response.KeepsConnection();
    body->Detach();
    return keep;
}

bool Connection::Continue(bool keep) {
    if (!loop_.CallerOwns()) {
        loop_.EndedElsewhere();
        keepAfterResume_ = keep;
        loop_.Resume(this);
        return false;
    }
    phase_ = Phase::Reading;
    watch_.reset();
    QueueDeferredOutput();
    if (keep) return true;
    StartLingering();
    return false;
}

bool Connection::QueueDeferredOutput() {
    if (socket_.DeferredOutput().empty()) return false;
    if (!queuedToSend_) loop_.SendLater(this);
    queuedToSend_ = true;
    return true;
}

std::string_view Connection::TakeDeferredOutput() {
    assert(loop_.CallerOwns());
    queuedToSend_ = false;
    return phase_ == Phase::Busy ? std::string_view() : socket_.DeferredOutput();
}

void Connection::DeferredOutputSent(ssize_t result) {
    assert(loop_.CallerOwns());
    socket_.DeferredOutputSent(result);
    if (socket_.Failure()) return loop_.Close(this);
    if (socket_.DeferredOutput().empty()) {
        if (lingerAfterSend_) StartLingering();
        return;
    }
    // The socket took only part: the loop sends the rest as the client reads
    // it, and reads the next request once it is out. No thread waits for it.
    phase_ = Phase::SendingRest;
    keepAfterResume_ = !lingerAfterSend_;
    lingerAfterSend_ = false;
    if (!WatchWritable(true)) loop_.Close(this);
}

void Connection::SendRest() {
    if (!socket_.SendDeferredNow()) return loop_.Close(this);
    if (!socket_.DeferredOutput().empty()) return;  // until the socket takes more
    WatchWritable(false);
    OnResumed();
}

void Connection::StartLingering() {
    // The FIN goes after the deferred answer.
    lingerAfterSend_ = QueueDeferredOutput();
    if (lingerAfterSend_) return;
    if (!socket_.SendEnd()) return loop_.Close(this);
    phase_ = Phase::Lingering;
    lingerDeadline_ = EventLoop::Clock::now() + kLingerTime;
    lingerPosition_ = loop_.AddLingering(this);
    DrainLingering();
}

void Connection::DrainLingering() {
    auto scratch = loop_.Scratch();
    for (;;) {
        auto received = socket_.ReceiveNow(scratch.data(), scratch.size());
        if (!received) return;
        if (*received == 0) return loop_.Close(this);
    }
}

}  // namespace platform::http
