// HTTP/1.1 server: one accept loop handing connections to event loops, one
// per core the process may run on; handlers are blocking code, run inline
// by the loops until they block. Keep-alive and pipelined requests are
// answered in order, with no time-outs. Every request gets a Context that is
// cancelled when its handler returns and when the client goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/handler.h"
#include "platform/http/request_record.h"
#include "platform/io/error.h"

namespace platform::http {

// What a server holds now, and how often its loops went to other threads.
struct ServerStats {
    uint64_t openConnections = 0;
    uint64_t handOffs = 0;          // loops handed to another thread, since the start
    uint64_t poolThreads = 0;       // threads of the pool (loops handed on, handlers that left them)
    int64_t suspendedHandlers = 0;  // requests waiting on their loop for a socket or a pipe
};

class Server {
public:
    // loops: how many event loops serve the connections; 0 for one per core
    // the process may run on.
    explicit Server(Handler handler, size_t loops = 0);
    ~Server();

    // Resolves and binds "host:port" (the text split at its last colon; an
    // IPv6 literal must be in brackets) and listens. Errors read like
    // "listen tcp <address>: bind: address already in use".
    Status Listen(const std::string& address);
    // Binds the first IPv4 address that host resolves to (the first address of
    // any kind when there is none).
    Status ListenFirstIPv4(const std::string& host, int64_t port);
    // Tells observer of every request once its answer has ended; set before
    // Serve. Without one the server reads no clock per request.
    void SetObserver(RequestObserver observer);
    // Safe to call from any thread while the server runs.
    ServerStats Stats() const;
    // The port actually bound (useful with port 0).
    int Port() const;
    // Accepts and serves until the listener fails for good; returns that error.
    // A temporary accept failure is logged to standard error as
    // "http: Accept error: <err>; retrying in <d>" and retried after 5ms,
    // doubling up to 1s, reset after a success.
    Status Serve();
    // Stops accepting (Serve returns "http: Server closed"), shuts the open
    // connections down and waits until they and the server's threads have
    // ended.
    void Close();

    // Waits until the answers of requests whose handlers have returned have
    // gone, and the handlers that run elsewhere than their event loop have
    // ended (those started meanwhile too). An answer ends after its handler
    // returns: on its loop, with the batch of answers at the end of the
    // loop's batch of events. A process about to exit once its requests are
    // done calls this first.
    static void AwaitAnswers();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
