#include "platform/process/command.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <span>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/io/room_sized_buffer.h"
#include "platform/process/child_counts.h"
#include "platform/process/environment.h"
#include "platform/process/exit_error.h"
#include "platform/process/spawn.h"
#include "platform/process/stream_copy.h"
#include "platform/sync/background_thread.h"
#include "platform/sync/readiness.h"

namespace platform::process {
namespace {

using FilePtr = std::shared_ptr<io::File>;

constexpr int kOutputPipeSize = 1 << 20;

struct OsPipe {
    FilePtr read;
    FilePtr write;
};

Result<OsPipe> OpenPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return Fail("pipe: " + ErrnoText(errno));
    return OsPipe{std::make_shared<io::File>(fds[0], "|0"), std::make_shared<io::File>(fds[1], "|1")};
}

// A read returning -errno on failure. Apart from its caller: the copy on the
// caller may suspend between reads and go on on another thread, where a
// compiler that kept the address of errno would read another thread's.
[[gnu::noinline]] ssize_t ReadOnce(int fd, std::span<char> buffer) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    return n < 0 ? -errno : n;
}

// The descriptors of one start: the child's standard streams, and the parent's
// ends of the pipes that the copiers take over.
struct Stdio {
    FilePtr nullDevice;
    std::optional<OsPipe> input, output, errors;
    int child[3] = {-1, -1, -1};

    Status Open(bool withInput, io::Writer* stdoutSink, io::Writer* stderrSink) {
        if (!withInput || stdoutSink == nullptr || stderrSink == nullptr) {
            auto opened = io::File::Open("/dev/null", O_RDWR);
            if (!opened) return Fail(opened.error());
            nullDevice = std::move(*opened);
            child[0] = child[1] = child[2] = nullDevice->Fd();
        }
        Status status;
        if (withInput) status = Attach(input, child[0], &OsPipe::read);
        if (status && stdoutSink != nullptr) {
            status = Attach(output, child[1], &OsPipe::write);
            if (status) Widen(*output);
        }
        if (status && stderrSink == stdoutSink && stdoutSink != nullptr) {
            child[2] = child[1];  // one pipe keeps the order in which both were written
        } else if (status && stderrSink != nullptr) {
            status = Attach(errors, child[2], &OsPipe::write);
        }
        return status;
    }

    // The child's ends; the child has its own copies once it started.
    void CloseChildEnds() {
        nullDevice.reset();
        if (input) input->read.reset();
        if (output) output->write.reset();
        if (errors) errors->write.reset();
    }

private:
    // A child that prints much (a depot snapshot) then runs ahead of its copier
    // by a megabyte instead of waiting for it every 64 KiB; the pipe's pages
    // are taken only as they fill. Where the system refuses, the pipe keeps its size.
    static void Widen(const OsPipe& pipe) { (void)::fcntl(pipe.read->Fd(), F_SETPIPE_SZ, kOutputPipeSize); }

    static Status Attach(std::optional<OsPipe>& pipe, int& childFd, FilePtr OsPipe::*childEnd) {
        auto opened = OpenPipe();
        if (!opened) return Fail(opened.error());
        pipe = std::move(*opened);
        childFd = ((*pipe).*childEnd)->Fd();
        return {};
    }
};

}  // namespace

struct Command::Impl {
    bool started = false;
    bool waited = false;
    std::vector<sync::BackgroundThread> copiers;
    std::optional<uint64_t> killCallback;

    std::mutex copyMutex;
    std::optional<Error> copyError;  // the first, in time, of the copiers' errors

    // Output that Wait copies on the caller, rather than copier threads: a
    // pipe's read end (non-blocking) and its sink, until the pipe ends or the
    // sink fails. The caller's waits for the pipes and for the exit (through
    // pidfd, when the system gives one) then suspend a request instead of
    // holding a thread.
    struct CallerCopy {
        FilePtr pipe;
        io::Writer* sink;
    };
    std::vector<CallerCopy> callerCopies;
    int pidfd = -1;
    Command::SideWork sideWork;  // until it fails

    void NoteCopyError(Error error) {
        std::lock_guard lock(copyMutex);
        if (!copyError) copyError = std::move(error);
    }

    void AddCallerCopy(const FilePtr& pipe, io::Writer* sink) {
        int flags = ::fcntl(pipe->Fd(), F_GETFL);
        (void)::fcntl(pipe->Fd(), F_SETFL, flags | O_NONBLOCK);
        callerCopies.push_back({pipe, sink});
    }

    enum class Chunk { Copied, NoneYet, Ended };

    // One read of the pipe, as much as the sink takes now, and its bytes to the sink.
    Chunk CopyChunk(CallerCopy& copy, io::RoomSizedBuffer& buffer) {
        // A sink that does not keep up is waited for holding no buffer; the
        // child meanwhile meets a full pipe.
        std::span<char> space = buffer.For(*copy.sink);
        ssize_t n = ReadOnce(copy.pipe->Fd(), space);
        if (n == 0) return Chunk::Ended;
        if (n < 0) {
            if (n == -EAGAIN || n == -EINTR) return Chunk::NoneYet;
            NoteCopyError(Error("read " + copy.pipe->Name() + ": " + ErrnoText(static_cast<int>(-n))));
            return Chunk::Ended;
        }
        io::IoResult written = copy.sink->Write(std::string_view(space.data(), static_cast<size_t>(n)));
        if (written.ok()) return Chunk::Copied;
        NoteCopyError(*written.error);
        return Chunk::Ended;
    }

    // Copies every pipe to its sink, a chunk of each in turn, until all have
    // ended; a pipe is closed as soon as it has.
    void CopyOnCaller() {
        if (callerCopies.empty()) return;
        io::RoomSizedBuffer buffer(kCopyPiece, kCopyChunkSize / kCopyPiece);
        std::vector<int> waiting;
        while (!callerCopies.empty()) {
            waiting.clear();
            for (auto copy = callerCopies.begin(); copy != callerCopies.end();) {
                Chunk chunk = CopyChunk(*copy, buffer);
                if (chunk == Chunk::NoneYet) waiting.push_back(copy->pipe->Fd());
                copy = chunk == Chunk::Ended ? callerCopies.erase(copy) : copy + 1;
            }
            if (callerCopies.empty() || waiting.size() < callerCopies.size()) continue;
            buffer.Release();
            if (!AwaitWithSideWork(waiting)) {
                // The caller may not wait: the copy fails, and closing the
                // pipes tells the child.
                NoteCopyError(Error("read " + callerCopies.front().pipe->Name() + ": " + ErrnoText(EAGAIN)));
                callerCopies.clear();
            }
            if (sideWork.fd >= 0 && !DoSideWork()) callerCopies.clear();
        }
    }

    // Waits for fds or for the side work's descriptor.
    bool AwaitWithSideWork(std::vector<int>& fds) {
        if (sideWork.fd >= 0) fds.push_back(sideWork.fd);
        return sync::AwaitReadable(fds);
    }

    // False (the error noted, the work dropped) once the side work fails.
    bool DoSideWork() {
        if (Status done = sideWork.run(); !done) {
            NoteCopyError(done.error());
            sideWork = {};
            return false;
        }
        return true;
    }

    // Until the child has exited, on the pidfd; without one, the exit is
    // waited for by blocking.
    void AwaitExit() {
        if (pidfd < 0) return;
        pollfd entry{pidfd, POLLIN, 0};
        std::vector<int> waiting;
        while (::poll(&entry, 1, 0) == 0) {
            waiting.assign(1, pidfd);
            if (!AwaitWithSideWork(waiting)) break;
            if (sideWork.fd >= 0) DoSideWork();
        }
        ::close(std::exchange(pidfd, -1));
    }

    Status StartCopier(std::function<std::optional<Error>()> copy) {
        auto thread = sync::BackgroundThread::Start([this, copy = std::move(copy)] {
            if (std::optional<Error> err = copy()) NoteCopyError(std::move(*err));
        });
        if (!thread) return Fail(thread.error());
        copiers.push_back(std::move(*thread));
        return {};
    }

    // Waits for the exit, then for the copiers; the exit error comes first.
    Status Reap(pid_t pid, sync::Context* context) {
        waited = true;
        CopyOnCaller();
        AwaitExit();
        return Collect(pid, context);
    }

    // The exited child's status, once its output is copied. In a frame of
    // its own: a request that waits above keeps every stack page its frames
    // touch, and the status is large.
    [[gnu::noinline]] Status Collect(pid_t pid, sync::Context* context) {
        siginfo_t info{};
        int waitResult;
        // WNOWAIT leaves the child a zombie, which keeps its pid from being
        // reused while the kill callback may still fire.
        do {
            waitResult = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } while (waitResult < 0 && errno == EINTR);
        int waitErrno = waitResult < 0 ? errno : 0;
        if (killCallback) context->RemoveCallback(*std::exchange(killCallback, std::nullopt));
        if (waitResult == 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        NoteChildEnded(waitResult == 0 ? &info : nullptr);
        // A copier ends once every holder of its pipe's write end has closed
        // it; a grandchild that inherited the pipe keeps it open.
        for (auto& copier : copiers) copier.Join();
        copiers.clear();

        if (waitErrno != 0) return Fail("wait: " + ErrnoText(waitErrno));
        if (auto exit = ExitError(info)) return Fail(*exit);
        std::lock_guard lock(copyMutex);
        if (copyError) return Fail(*copyError);
        return {};
    }
};

Command::Command(const std::string& name, std::vector<std::string> args) : Command(nullptr, name, std::move(args)) {}

Command::Command(sync::ContextPtr ctx, const std::string& name, std::vector<std::string> args)
    : impl_(std::make_unique<Impl>()), path_(name), context_(std::move(ctx)) {
    args_.reserve(args.size() + 1);
    args_.push_back(name);
    args_.insert(args_.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    // A name with a "/" is a path; its faults show when it is started.
    if (name.find('/') == std::string::npos) {
        auto found = LookPath(name);
        if (found) {
            path_ = std::move(*found);
        } else {
            lookupError_ = found.error();
        }
    }
}

Command::~Command() {
    if (!impl_->started || impl_->waited) return;
    ::kill(pid_, SIGKILL);
    (void)impl_->Reap(pid_, context_.get());
}

Status Command::Start() {
    if (impl_->started) return Fail("exec: already started");
    if (CopyInWait && Stdin != nullptr) return Fail("exec: CopyInWait with Stdin");
    if (lookupError_) return Fail(*lookupError_);
    if (context_) {
        if (auto err = context_->Err()) return Fail(*err);
    }
    auto environment = ChildEnvironment(Env);
    if (!environment) return Fail(environment.error());

    Stdio stdio;
    if (auto opened = stdio.Open(Stdin != nullptr, Stdout, Stderr); !opened) return opened;
    auto pid = Spawn({path_, args_, *environment, {stdio.child[0], stdio.child[1], stdio.child[2]}, Dir});
    if (!pid) return Fail(pid.error());
    pid_ = *pid;
    impl_->started = true;
    NoteChildStarted();
    stdio.CloseChildEnds();

    Status copying;
    if (CopyInWait) {
        impl_->sideWork = WhileWaiting;
        if (stdio.output) impl_->AddCallerCopy(stdio.output->read, Stdout);
        if (stdio.errors) impl_->AddCallerCopy(stdio.errors->read, Stderr);
        impl_->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    } else {
        if (stdio.output) {
            copying =
                impl_->StartCopier([pipe = stdio.output->read, sink = Stdout] { return CopyOutput(*pipe, *sink); });
        }
        if (copying && stdio.errors) {
            copying =
                impl_->StartCopier([pipe = stdio.errors->read, sink = Stderr] { return CopyOutput(*pipe, *sink); });
        }
    }
    if (copying && stdio.input) {
        copying =
            impl_->StartCopier([pipe = stdio.input->write, source = Stdin] { return FeedInput(*source, pipe->Fd()); });
    }
    stdio = {};  // the copiers hold the parent's ends now
    if (!copying) {
        ::kill(pid_, SIGKILL);
        (void)impl_->Reap(pid_, nullptr);
        impl_->started = impl_->waited = false;
        pid_ = -1;
        return copying;
    }

    if (context_) {
        pid_t child = pid_;
        impl_->killCallback = context_->OnDone([child] { ::kill(child, SIGKILL); });
    }
    return {};
}

Status Command::Wait() {
    if (!impl_->started) return Fail("exec: not started");
    if (impl_->waited) return Fail("exec: Wait was already called");
    return impl_->Reap(pid_, context_.get());
}

Status Command::Run() {
    if (auto started = Start(); !started) return started;
    return Wait();
}

}  // namespace platform::process
