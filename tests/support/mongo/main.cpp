// mongo_standin: a MongoDB wire-protocol server for tests, answering the C
// driver as a standalone primary from seeded documents.
//
//   mongo_standin [--port P] [--seed FILE] [--delay-ms N] [--close-mid-reply] [--log]
//
// Listens on 127.0.0.1:P (0 or absent: a free port) and prints
// "listening <port>" on standard output once it accepts connections. FILE
// holds the documents (see SeedStore). Fault knobs act on the replies to find
// and ping: --delay-ms waits N ms before replying, --close-mid-reply sends
// half of the reply and closes the connection. --log writes each
// command as extended JSON to standard error, one line each. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"
#include "seed_store.h"
#include "wire.h"

namespace mongo_standin {
namespace {

// Reads the options into Settings, loads the seeds and accepts connections, each served by Serve
// on its own detached thread. Serve loops through ReadRequest, AnswerCommand, EncodeReply and
// SendAll, with the fault knobs applied just before sending. The settings and the store are filled
// before the first accept and only read afterwards, so the threads share them without a lock,
// while log lines go through logMutex. The port is printed after listen has succeeded, so whoever
// waits for that line can connect at once.
struct Settings {
    int port = 0;
    std::string seedPath;
    int delayMs = 0;
    bool closeMidReply = false;
    bool log = false;
};

bool ParseArgs(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that lacks its value matches no branch and ends in the final else, like an
        // unknown one; main then prints the usage and exits with 2.
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            settings.port = std::atoi(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            settings.seedPath = argv[++i];
        } else if (arg == "--delay-ms" && hasValue) {
            settings.delayMs = std::atoi(argv[++i]);
        } else if (arg == "--close-mid-reply") {
            settings.closeMidReply = true;
        } else if (arg == "--log") {
            settings.log = true;
        } else {
            return false;
        }
    }
    return true;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, so the loop moves on by n until nothing is left.
        // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        // An interrupted call sent nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Held for a whole line and its flush, so lines from different connections don't mix.
std::mutex logMutex;

std::string CommandJson(const std::string& raw) {
    bson_t command;
    if (!bson_init_static(&command, reinterpret_cast<const uint8_t*>(raw.data()), raw.size())) return "?";
    char* json = bson_as_relaxed_extended_json(&command, nullptr);
    std::string text = json ? json : "?";
    // The JSON string is ours to free, and text already holds a copy of it.
    bson_free(json);
    return text;
}

void LogLine(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Serve(int fd, int64_t connectionId, const SeedStore& store, const Settings& settings) {
    // Reply ids start at 1 on each connection, and a request that gets no reply uses none up.
    int32_t nextReplyId = 1;
    for (;;) {
        Request request;
        std::string error;
        // An empty error ends the connection without a log line; otherwise the text is logged,
        // even without --log.
        if (!ReadRequest(fd, request, error)) {
            if (!error.empty()) LogLine("connection " + std::to_string(connectionId) + ": " + error);
            break;
        }
        Answer answer = AnswerCommand(request, store, connectionId);
        if (settings.log) {
            LogLine(std::to_string(connectionId) + " " + (request.opCode == kOpQuery ? "OP_QUERY " : "OP_MSG ") +
                    CommandJson(request.command));
        }
        // The sender of such a message expects no reply, and a driver would take one for the
        // answer to its next request. The command has still been logged.
        if (request.moreToCome) continue;
        std::string reply = EncodeReply(request, nextReplyId++, answer.document);
        if (answer.faultable && settings.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(settings.delayMs));
        }
        if (answer.faultable && settings.closeMidReply) {
            // The encoded length covers the whole reply, so the driver sees the connection end
            // inside a message: of 101 bytes it gets 50.
            SendAll(fd, reply.data(), reply.size() / 2);
            break;
        }
        if (!SendAll(fd, reply.data(), reply.size())) break;
    }
    ::close(fd);
}

int Listen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Lets a restarted server bind a fixed port while connections of the previous run are still in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 128) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the kernel for the port, because with port 0 the number is chosen only at bind.
int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace
}  // namespace mongo_standin

int main(int argc, char** argv) {
    using namespace mongo_standin;
    // A log write to a pipe whose reader has gone then fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    static Settings settings;
    if (!ParseArgs(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s [--port P] [--seed FILE] [--delay-ms N] [--close-mid-reply] [--log]\n",
                     argv[0]);
        return 2;
    }
    static SeedStore store;
    std::string error;
    if (!settings.seedPath.empty() && !store.Load(settings.seedPath, error)) {
        std::fprintf(stderr, "mongo_standin: %s\n", error.c_str());
        return 1;
    }
    int listener = Listen(settings.port);
    if (listener < 0) {
        std::fprintf(stderr, "mongo_standin: listen on 127.0.0.1:%d: %s\n", settings.port, std::strerror(errno));
        return 1;
    }
    std::printf("listening %d\n", BoundPort(listener));
    // Standard output is buffered when it is a pipe, so without the flush a waiting parent would
    // not see the port.
    std::fflush(stdout);
    for (int64_t connectionId = 1;; ++connectionId) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted accept or a client that left early must not stop the server. The
            // continue still counts up connectionId, so logged ids can have gaps.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::fprintf(stderr, "mongo_standin: accept: %s\n", std::strerror(errno));
            return 1;
        }
        // Sends small replies at once instead of holding them back to join later data.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // std::thread copies plain arguments, so std::cref is needed to share the one store and
        // settings. The thread takes over fd, and Serve closes it.
        std::thread(Serve, fd, connectionId, std::cref(store), std::cref(settings)).detach();
    }
}
