// Shared helpers for tests that talk to real sockets and real processes:
// free ports, temporary directories, a raw HTTP/1.x client that sees exact
// bytes, and a child-process runner with captured output.
//
// Every wait here has a generous guard (kGuard) so a broken server or child
// fails the test with a message instead of hanging it; the guard is a hang
// stop, never a time budget to assert on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzr::test {

inline constexpr std::chrono::seconds kGuard{20};

// A port on 127.0.0.1 that was free a moment ago (bind to port 0, read, close).
// Another process may take it before it is used: start servers with
// StartOnFreePort, and use a ClosedPort where nothing may answer.
int FreePort();

// Whether this machine lets a socket bind to ::1 (tests of IPv6 listening skip
// without it).
bool HasIpv6Loopback();

// A port of 127.0.0.1 held bound without listening while this lives: a
// connection to it is refused, and no other process can take it.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A fresh directory under parent; the caller removes it (or uses ScopedTempDir).
std::string TempDir(const std::string& parent = "/tmp");

// Whether path is on a tmpfs (as /dev/shm is where it exists): a file system
// of this machine's own, whatever /tmp is on (an overlay, in a container).
bool OnTmpfs(const std::string& path);

// A fresh directory under parent, removed with everything in it on destruction.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& parent = "/tmp");
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string File(std::string_view name) const;

private:
    std::string path_;
};

// size bytes of a fixed pseudo-random sequence for the seed: content that
// does not compress, the same in every run.
std::string RandomBytes(size_t size, unsigned seed);

// Whole-file helpers; a failure is reported as a test failure.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);

// True once something accepts connections on 127.0.0.1:port (retries up to
// kGuard while a server starts).
bool WaitForListening(int port);

// One HTTP/1.x response as read off the wire.
struct RawResponse {
    int status = 0;
    std::string statusLine;                                    // without CRLF
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;                                          // de-chunked when chunked
    std::string raw;                                           // exact bytes of the response
    bool chunked = false;
    std::string error;  // empty when the response parsed

    // Value of the first header with this name (case-insensitive), or "".
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// A plain TCP client to 127.0.0.1:port. Connecting retries up to kGuard while
// a server starts. Bytes read past one response stay buffered for the next
// read, so pipelined answers can be read one by one.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Sends all bytes; false when the socket refused them.
    bool Send(std::string_view data);
    // Buffered bytes if any, otherwise what one read gives; "" at end-of-stream.
    std::string ReadSome();
    // Everything until the peer closes.
    std::string ReadAll();
    // Exactly one response. The body is framed by Content-Length, chunked
    // encoding or the close; head = the request was HEAD (no body). 1xx, 204
    // and 304 have no body either. On a malformed or cut response, `error` says why.
    RawResponse ReadResponse(bool head = false);
    // True when the peer has closed (end-of-stream or reset) and nothing is buffered.
    bool PeerClosed();

    void ShutdownWrite();
    void Close();

private:
    // Appends one read's worth to buffer_; false at end-of-stream, error or guard.
    bool Fill();
    bool FillUntil(size_t size);

    int fd_ = -1;
    std::string buffer_;
};

// A program started with stdout and stderr captured to files. The destructor
// kills it (SIGKILL by pid) and reaps it if it is still running, and fails the
// test when either output holds a sanitizer report (the process's own, or one
// that a child of it passed on).
class ChildProcess {
public:
    enum class Stream { Stdout, Stderr };
    struct ExitStatus {
        int code = -1;   // exit code, or -1 when ended by a signal
        int signal = 0;  // the ending signal, or 0
        bool exited() const { return signal == 0 && code >= 0; }
    };

    // argv[0] is the program path (no PATH lookup). extraEnv entries
    // ("NAME=value") are added to the inherited environment, replacing equal names.
    explicit ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& extraEnv = {},
                          const std::string& workingDir = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;

    // Polls the stream until it contains text; false when the child ended
    // without writing it or the guard ran out.
    bool WaitForOutput(std::string_view text, Stream stream = Stream::Stderr);
    // Whether the child has ended (reaped without waiting).
    bool Ended();
    void Signal(int signal);
    // Reaps the child; after kGuard it is killed and the test fails.
    ExitStatus Wait();

private:
    bool Reap(bool block);
    void ReportSanitizerFindings() const;

    ScopedTempDir dir_;
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// True once the process holds a TCP socket listening on the port (IPv4 or
// IPv6); false when it ended first or the guard ran out.
bool WaitForListener(ChildProcess& process, int port);

// A server program listening on a port of its own.
struct StartedServer {
    std::unique_ptr<ChildProcess> process;
    int port = 0;
};

// Starts the program that start builds for a port from FreePort and waits
// until that process listens on it. When another process took the port
// first, the program ends without listening; it is started again on another.
StartedServer StartOnFreePort(const std::function<std::unique_ptr<ChildProcess>(int port)>& start);

}  // namespace kzr::test
