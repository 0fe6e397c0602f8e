/*
 * Gives tests their files, ports, raw HTTP connections and child processes. RawConnection collects
 * received bytes in one buffer and cuts responses from its front, so leftover bytes serve the next
 * read. ChildProcess sends a child's output to files in its own temporary directory, and its
 * waiting methods poll those files and the exit status. Long waits are bounded by kGuard, and most
 * of them record a test failure when it runs out. StartOnFreePort ties these together: it picks a
 * port, starts a server and retries if the server ends before it listens.
 */
#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/default_signal_attributes.h"

extern char** environ;

namespace kzr::test {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the port in host byte order. Port 0 asks the kernel to choose a free one when the address
// is bound.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A failed attempt closes its socket, and the next one starts with a new socket. Close-on-exec
// keeps the descriptor out of the children that tests start.
int TryConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// Connects, retrying while nothing listens yet.
int ConnectWithRetry(int port) {
    auto deadline = Clock::now() + kGuard;
    while (true) {
        int fd = TryConnect(port);
        // The deadline is looked at only after an attempt, so at least one is made. When time is
        // up, this returns the -1 of the last attempt.
        if (fd >= 0 || Clock::now() > deadline) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // above 127 may be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    // Both positions are inclusive, hence the + 1: for " 5 " begin and end are 1 and one character
    // is kept.
    return std::string(text.substr(begin, end - begin + 1));
}

// What a sanitizer writes at the head of a report. The combined address and
// undefined-behaviour runtime writes undefined-behaviour reports to the
// process's standard error whatever its log_path says, so the output of
// every process a test starts is searched for them.
bool HoldsSanitizerReport(std::string_view output) {
    for (std::string_view marker : {": runtime error: ", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                    "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
        if (output.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

// The port is free again once this returns, so another process may take it before the caller binds
// it. StartOnFreePort covers that by trying again with a new port. A return of 0 means failure.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "FreePort: " << std::strerror(errno);
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Keeps the low 8 bits of each draw. The same seed gives the same bytes, so a failing test can
    // be repeated.
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

bool HasIpv6Loopback() {
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // Binding to ::1 shows whether the address is usable; creating an IPv6 socket alone would not,
    // since that can work on a machine without the address.
    bool bound = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (probe >= 0) close(probe);
    return bound;
}

// The socket is bound but never listens, so connections to the port are refused, and holding it
// keeps other processes from taking the port.
ClosedPort::ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "ClosedPort: " << std::strerror(errno);
        return;
    }
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) close(fd_);
}

std::string TempDir(const std::string& parent) {
    std::string pattern = parent + "/kzr-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards. An
    // empty result stands for failure, and the destructor of ScopedTempDir checks for it.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return {};
    }
    return pattern;
}

bool OnTmpfs(const std::string& path) {
    struct statfs system;
    return ::statfs(path.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC;
}

ScopedTempDir::ScopedTempDir(const std::string& parent) : path_(TempDir(parent)) {}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "ReadFile: cannot open " << path;
        return {};
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void WriteFile(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) ADD_FAILURE() << "WriteFile: cannot write " << path;
}

bool WaitForListening(int port) {
    // Makes a real connection and drops it at once, so the server sees one client that sends
    // nothing. WaitForListener finds out without connecting.
    int fd = ConnectWithRetry(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// ---- RawResponse / RawConnection ----

std::string RawResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // With repeated names the first value wins. A missing header and an empty value both give
        // "", and hasHeader tells them apart.
        if (EqualsIgnoreCase(key, name)) return value;
    }
    return {};
}

bool RawResponse::hasHeader(std::string_view name) const {
    for (const auto& entry : headers) {
        if (EqualsIgnoreCase(entry.first, name)) return true;
    }
    return false;
}

RawConnection::RawConnection(int port) : fd_(ConnectWithRetry(port)) {
    if (fd_ < 0) ADD_FAILURE() << "RawConnection: cannot connect to 127.0.0.1:" << port;
}

RawConnection::~RawConnection() { Close(); }

bool RawConnection::Send(std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and end the test program. A send may take only part of the data, so the loop drops what
        // went out and goes on.
        ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Waits for data and appends one read of at most 16 KiB to the buffer. False means a closed
// connection, an error or a timeout; only the timeout records a test failure.
bool RawConnection::Fill() {
    if (fd_ < 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        ADD_FAILURE() << "RawConnection: no data from the peer within the hang guard";
        return false;
    }
    char chunk[16384];
    ssize_t n;
    do {
        n = recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

// size is the total the buffer should hold, counted from its front, and not a number of further
// bytes.
bool RawConnection::FillUntil(size_t size) {
    while (buffer_.size() < size) {
        if (!Fill()) return false;
    }
    return true;
}

std::string RawConnection::ReadSome() {
    // Reads only when nothing is left over from before. An empty result therefore means that Fill
    // failed.
    if (buffer_.empty()) Fill();
    return std::exchange(buffer_, {});
}

std::string RawConnection::ReadAll() {
    // Runs until the peer closes, so a peer that keeps the connection open and silent costs the
    // whole hang guard and fails the test.
    while (Fill()) {
    }
    return std::exchange(buffer_, {});
}

// Leftover bytes give false at once. Otherwise this waits, and data that arrives stays in the
// buffer for the next read.
bool RawConnection::PeerClosed() { return buffer_.empty() && !Fill(); }

// pos marks how far the response reaches into buffer_, and nothing is erased while parsing. Every
// return goes through finish, which takes the bytes before pos as raw and removes them, so the
// next response starts at the buffer's front.
RawResponse RawConnection::ReadResponse(bool head) {
    RawResponse response;
    size_t pos = 0;
    // Reads one CRLF-terminated line starting at pos; false when the stream ends first.
    auto readLine = [&](std::string& line) {
        size_t end;
        // Searches from pos again after each read, so a CR and LF that arrive in separate reads
        // are still found together.
        while ((end = buffer_.find("\r\n", pos)) == std::string::npos) {
            if (!Fill()) return false;
        }
        line = buffer_.substr(pos, end - pos);
        pos = end + 2;
        return true;
    };
    auto finish = [&](std::string error) {
        response.error = std::move(error);
        response.raw = buffer_.substr(0, pos);
        buffer_.erase(0, pos);
        return response;
    };

    if (!readLine(response.statusLine)) {
        // Counts the incomplete line as consumed, so it shows up in raw and does not stay for a
        // later read.
        pos = buffer_.size();
        return finish("connection closed before a status line");
    }
    // "HTTP/1.1 200" is 12 characters long and its status code starts at index 9, so the length
    // check makes the read below valid.
    if (response.statusLine.size() < 12 || !response.statusLine.starts_with("HTTP/1.")) {
        return finish("malformed status line: " + response.statusLine);
    }
    response.status = std::atoi(response.statusLine.c_str() + 9);

    std::string line;
    while (true) {
        if (!readLine(line)) return finish("connection closed inside the header");
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos) return finish("malformed header line: " + line);
        response.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }

    // These responses end with their header whatever length they announce. Without this, an answer
    // to HEAD with a Content-Length would wait for a body that never comes.
    bool noBody = head || response.status / 100 == 1 || response.status == 204 || response.status == 304;
    if (noBody) return finish({});

    // Tested before Content-Length because HTTP gives the transfer encoding precedence when both
    // are present.
    if (EqualsIgnoreCase(response.header("Transfer-Encoding"), "chunked")) {
        response.chunked = true;
        while (true) {
            if (!readLine(line)) return finish("connection closed inside a chunk size");
            char* end = nullptr;
            // Parsing stops at the first character that is not a hex digit, so "2;ext=1" gives 2
            // and the extension is ignored. If no digit was read, end still points at the start of
            // the line.
            unsigned long size = std::strtoul(line.c_str(), &end, 16);
            if (end == line.c_str()) return finish("malformed chunk size: " + line);
            if (size == 0) break;
            // The 2 stands for the CRLF after the data. With pos at 70 and a chunk of 3, the
            // buffer must hold 75 bytes before the chunk can be checked and copied.
            if (!FillUntil(pos + size + 2)) return finish("connection closed inside a chunk");
            if (buffer_.compare(pos + size, 2, "\r\n") != 0) {
                return finish("chunk data not followed by CRLF");
            }
            response.body.append(buffer_, pos, size);
            pos += size + 2;
        }
        // At least one line is read, because the empty line that ends the body comes even when
        // there are no trailers.
        do {  // trailers up to the empty line
            if (!readLine(line)) return finish("connection closed inside the trailer");
        } while (!line.empty());
        return finish({});
    }

    std::string length = response.header("Content-Length");
    if (!length.empty()) {
        size_t size = std::strtoull(length.c_str(), nullptr, 10);
        if (!FillUntil(pos + size)) {
            // A body cut short is still handed over, along with the error, so a test can see how
            // much arrived.
            response.body = buffer_.substr(pos);
            pos = buffer_.size();
            return finish("connection closed before Content-Length bytes");
        }
        response.body = buffer_.substr(pos, size);
        pos += size;
        return finish({});
    }

    // With no length given, the end of the connection ends the body. If the peer keeps it open
    // instead, the hang guard runs out and Fill records a failure.
    size_t bodyStart = pos;
    while (Fill()) {
    }
    pos = buffer_.size();
    response.body = buffer_.substr(bodyStart);
    return finish({});
}

void RawConnection::ShutdownWrite() {
    // The peer sees the end of the stream, while its answer can still be read here.
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void RawConnection::Close() {
    if (fd_ >= 0) close(fd_);
    // Resetting the descriptor lets the destructor call Close again without closing a number that
    // may by then belong to another file.
    fd_ = -1;
}

// ---- ChildProcess ----

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
                           const std::string& workingDir) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const std::string& extra : extraEnv) {
        // The name keeps its "=", so replacing "PATH=" leaves "PATH_INFO=" alone. Entries must
        // have the form NAME=value. They are applied in order, so the last one for a name wins.
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
        environment.push_back(extra);
    }
    // The pointers refer to the strings' own storage, so argv and environment must not change
    // until the child has been started. The closing null is how posix_spawn finds the end of each
    // list.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (std::string& s : strings) result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps a child from waiting on the terminal. Output goes to files,
    // not pipes, so a child cannot block on a full pipe and its output can be read again at any
    // time.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the child before the program is loaded, so a relative argv[0] is looked
    // up from workingDir. posix_spawn does not search PATH either.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());

    platform::process::DefaultSignalAttributes attributes;

    int error =
        posix_spawn(&pid_, argvPointers[0], &actions, attributes.get(), argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // posix_spawn returns its error and leaves errno aside. A pid of -1 marks a child that
        // never started, and the other methods test for it before they signal or wait.
        pid_ = -1;
        ADD_FAILURE() << "ChildProcess: cannot start " << argv[0] << ": " << std::strerror(error);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        // Killing and reaping come before the report search, so the output is complete by then and
        // no zombie process remains.
        kill(pid_, SIGKILL);
        Reap(true);
    }
    ReportSanitizerFindings();
}

// Fails the test and, in a sanitizer run (KZR_SANITIZER_REPORTS names its
// reports folder), leaves the output there, so that the run fails even when
// no test is current.
void ChildProcess::ReportSanitizerFindings() const {
    if (pid_ <= 0) return;
    std::string output = Stdout() + Stderr();
    if (!HoldsSanitizerReport(output)) return;
    ADD_FAILURE() << "pid " << pid_ << " wrote a sanitizer report:\n" << output;
    if (const char* folder = std::getenv("KZR_SANITIZER_REPORTS")) {
        // The pid in the name keeps reports of different children from overwriting one another.
        WriteFile(std::string(folder) + "/output-of-pid." + std::to_string(pid_), output);
    }
}

// Reads the file from its start on each call, so the result is everything written so far, not just
// what is new.
std::string ChildProcess::Stdout() const {
    std::ifstream in(dir_.File("stdout"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ChildProcess::Stderr() const {
    std::ifstream in(dir_.File("stderr"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns whether the child has ended and its status is known. A child can be waited for only
// once, so the status is kept and later calls answer from it.
bool ChildProcess::Reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int raw = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Without blocking, waitpid returns 0 while the child still runs.
    if (result != pid_) return false;
    ExitStatus status;
    // One of the two is set: a child that calls exit(3) gives a code of 3, and one ended by
    // SIGTERM gives that signal.
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    status_ = status;
    return true;
}

bool ChildProcess::WaitForOutput(std::string_view text, Stream stream) {
    auto deadline = Clock::now() + kGuard;
    while (true) {
        // The output is read before the status is checked. If the child writes its last line and
        // ends between the two, Reap below notes the end and the next pass still finds the line.
        std::string output = stream == Stream::Stdout ? Stdout() : Stderr();
        if (output.find(text) != std::string::npos) return true;
        // Once reaped, the output is complete: one last look above decided it.
        if (status_ || pid_ <= 0) return false;
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "ChildProcess: \"" << text << "\" not written within the hang guard";
            return false;
        }
        Reap(false);
        if (!status_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::Ended() { return Reap(false); }

void ChildProcess::Signal(int signal) {
    // After reaping, the kernel may give the pid to another process, so a child whose status is
    // known is no longer signalled.
    if (pid_ > 0 && !status_) kill(pid_, signal);
}

ChildProcess::ExitStatus ChildProcess::Wait() {
    auto deadline = Clock::now() + kGuard;
    while (!Reap(false)) {
        // A child that never started would keep Reap false until the deadline, so it returns a
        // default status at once.
        if (pid_ <= 0) return {};
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "ChildProcess: pid " << pid_ << " still running after the hang guard";
            // Past the deadline the child is killed and reaped, so the status returned is normally
            // that of the kill.
            kill(pid_, SIGKILL);
            Reap(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_.value_or(ExitStatus{});
}

// ---- Servers on free ports ----

namespace {

// The inodes of the sockets that a process holds, from its descriptor links.
std::vector<std::string> SocketInodes(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code error;
    // Passing an error code makes a folder that cannot be opened, as when the process is gone,
    // give an empty list and no exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[") && target.ends_with("]")) {
            // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has
            // 14 characters, and 14 - 9 leaves the 5 digits.
            inodes.push_back(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// Whether one of the inodes is a socket listening on the port, by the
// kernel's tables of the process's network namespace.
bool ListensOn(pid_t pid, int port, const std::vector<std::string>& inodes) {
    // Both tables are needed, because a server listening on an IPv6 socket appears only in tcp6
    // even when it also accepts IPv4.
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            size_t colon = local.rfind(':');
            // State 0A is the kernel's code for a listening socket, so established connections on
            // the same port are passed over.
            if (state != "0A" || colon == std::string::npos) continue;
            // The port is written in hex after the last colon: "0100007F:1F90" means port 8080.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) return true;
        }
    }
    return false;
}

}  // namespace

// Looks for the listening socket among the process's own descriptors, so another program that
// happens to hold the port is not mistaken for it. It returns false without a test failure when
// the process ends, which StartOnFreePort relies on to retry.
bool WaitForListener(ChildProcess& process, int port) {
    if (!process.Started()) return false;
    auto deadline = Clock::now() + kGuard;
    while (true) {
        if (ListensOn(process.Pid(), port, SocketInodes(process.Pid()))) return true;
        if (process.Ended()) return false;
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "pid " << process.Pid() << " not listening on port " << port << " within the hang guard";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StartedServer StartOnFreePort(const std::function<std::unique_ptr<ChildProcess>(int port)>& start) {
    constexpr int kAttempts = 10;
    StartedServer server;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        server.port = FreePort();
        // start must return a process object, since it is used without a null check. The
        // assignment destroys the previous attempt's process, which searches its output for
        // sanitizer reports.
        server.process = start(server.port);
        // Only a server that started and then ended before listening is tried again, as one that
        // found its port taken would. One that never started, or still runs without listening
        // after the guard, is returned at once because its failure is already recorded.
        // WaitForListener has to come first, since the other two tests make sense only after its
        // wait.
        if (WaitForListener(*server.process, server.port) || !server.process->Started() || !server.process->Ended()) {
            return server;
        }
    }
    ADD_FAILURE() << "StartOnFreePort: no start listened in " << kAttempts << " attempts; the last wrote:\n"
                  << server.process->Stdout() << server.process->Stderr();
    return server;
}

}  // namespace kzr::test
