/*
 * Runs real programs, for the most part small shell scripts in a temporary directory, through
 * Command and compares exit texts, captured output and process state with what is expected. Run
 * covers start and wait in one call; tests that must act while the child lives call Start and Wait
 * apart, and some hold back until the child's first output is in the sink. Command is given the
 * addresses of sinks and sources, so these must last until the wait is over.
 */
#include "platform/process/command.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sync/pipe.h"
#include "tests/platform/process/command_test_helpers.h"

namespace platform::process {
namespace {

using namespace testing;
using kzr::test::ScopedTempDir;

// The descriptors open in this process, as the names under /proc/self/fd. The one opendir opened
// for the listing is left out, as it is gone again on return.
std::vector<std::string> OpenDescriptors() {
    std::vector<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        // The dot is tested first because std::stoi throws on "." and "..".
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != own) fds.emplace_back(entry->d_name);
    }
    closedir(dir);
    return fds;
}

// Turns success into "(none)", so a table can hold good and failed outcomes in one string column.
std::string ErrorText(const Status& status) { return status ? "(none)" : status.error().text; }

class CommandTest : public ::testing::Test {
protected:
    // As in the service: a write to a gone reader must return EPIPE here, and
    // children must still start with the default reaction.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    // Kills a child that would otherwise hang the test when the fault under
    // test is present; a hang stop, not a time budget.
    static sync::ContextPtr Guard() {
        return sync::Context::WithTimeout(sync::Context::Background(), kzr::test::kGuard).first;
    }

    ScopedTempDir dir_;
};

TEST_F(CommandTest, EnvironmentKeepsTheLastEntryOfEachNameInOrder) {
    ::setenv("KZR_PROCESS_PROBE", "inherited", 1);
    // Read after setenv, so the probe is among the inherited entries and the override below has
    // something to replace.
    std::vector<std::string> inherited = Environ();
    std::vector<std::string> extended = inherited;
    extended.insert(extended.end(), {"KZR_PROCESS_PROBE=override", "VXUSER=", "VXUSER=last"});

    // An unset env means the child inherits. The second row shows the odd entries: the empty one
    // is dropped, "=Y=1" gives way to "=Y=2" because the leading '=' counts as part of the name,
    // and "PLAIN" stays although it has no '='.
    struct Case {
        std::optional<std::vector<std::string>> env;
        std::vector<std::string> expected;
    } cases[] = {
        {std::vector<std::string>{"A=1", "B=2", "A=3", "C=4"}, {"B=2", "A=3", "C=4"}},
        {std::vector<std::string>{"X=1", "", "X=2", "=Y=1", "=Y=2", "PLAIN"}, {"X=2", "=Y=2", "PLAIN"}},
        {std::nullopt, inherited},
        {extended, {}},
    };
    // The inherited entry of a name set again is dropped; the new ones come last.
    for (const std::string& entry : inherited) {
        if (!entry.starts_with("KZR_PROCESS_PROBE=")) cases[3].expected.push_back(entry);
    }
    // "VXUSER=" is gone, replaced by the later entry of its name.
    cases[3].expected.insert(cases[3].expected.end(), {"KZR_PROCESS_PROBE=override", "VXUSER=last"});

    for (const Case& c : cases) {
        // Without arguments env prints its environment one entry a line in the order received, so
        // the output shows order as well as content.
        Command command("/usr/bin/env", {});
        command.Env = c.env;
        StringSink out;
        command.Stdout = &out;
        ASSERT_TRUE(command.Run());
        std::string expected;
        for (const std::string& entry : c.expected) expected += entry + "\n";
        EXPECT_EQ(out.Text(), expected);
    }
    ::unsetenv("KZR_PROCESS_PROBE");
}

TEST_F(CommandTest, StartFailuresLeaveNothingBehind) {
    std::string plainFile = dir_.File("plain");
    kzr::test::WriteFile(plainFile, "#!/bin/sh\n");
    // Does not exist yet. The touching script would create it, so its absence at the end proves
    // that the script did not run.
    std::string marker = dir_.File("ran");
    std::string touching = Script(dir_, "touch-marker", "touch " + marker);
    auto [cancelled, cancel] = sync::Context::WithCancel(sync::Context::Background());
    // Cancelled before any command is made, so Run must refuse without starting a child.
    cancel();

    // The file without execute permission and the directory both fail with "permission denied".
    // The string with the NUL is built with its length, 5, as it would otherwise end at "B=x".
    struct Case {
        std::string name;
        std::vector<std::string> env;
        sync::ContextPtr context;
        std::string expected;
    } cases[] = {
        {"kzr-no-such-program", {}, nullptr, "exec: \"kzr-no-such-program\": executable file not found in $PATH"},
        {dir_.File("missing"), {}, nullptr, "fork/exec " + dir_.File("missing") + ": no such file or directory"},
        {plainFile, {}, nullptr, "fork/exec " + plainFile + ": permission denied"},
        {dir_.Path(), {}, nullptr, "fork/exec " + dir_.Path() + ": permission denied"},
        {touching, {"A=1", std::string("B=x\0y", 5)}, nullptr, "exec: environment variable contains NUL"},
        {touching, {}, cancelled, "context canceled"},
    };

    // Taken before the first command, so one pipe end left open by any of the failures makes the
    // count at the end differ.
    size_t descriptorsBefore = OpenDescriptors().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command command(c.context, c.name, {});
        if (!c.env.empty()) command.Env = c.env;
        StringSink out, err;
        StringSource in("input");
        // All three streams are set, so a failed start has the pipes of each to clean up.
        command.Stdin = &in;
        command.Stdout = &out;
        command.Stderr = &err;
        EXPECT_EQ(ErrorText(command.Run()), c.expected);
        EXPECT_EQ(command.Pid(), -1);
        // A failed start does not count as started, so Wait gives this text and not the one for a
        // second Wait.
        EXPECT_EQ(ErrorText(command.Wait()), "exec: not started");
    }
    EXPECT_EQ(OpenDescriptors().size(), descriptorsBefore);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a child ran";
}

TEST_F(CommandTest, ExitAndSignalTexts) {
    // $$ is the shell itself, so the direct child of Command dies of the signal; a signalled
    // grandchild would show up as an exit status of the shell.
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {"exit 0", "(none)"},
        {"exit 3", "exit status 3"},
        {"kill -TERM $$", "signal: terminated"},
        {"kill -KILL $$", "signal: killed"},
        {"kill -INT $$", "signal: interrupt"},
        {"kill -HUP $$", "signal: hangup"},
        {"kill -USR1 $$", "signal: user defined signal 1"},
    };
    for (const Case& c : cases) {
        Command command(Script(dir_, "exit", c.body), {});
        EXPECT_EQ(ErrorText(command.Run()), c.expected) << c.body;
    }
}

TEST_F(CommandTest, ChildStartsWithDefaultDispositionsAndAnEmptyMask) {
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    // The mask belongs to the calling thread and would pass through fork and exec into the child
    // unless it is reset there. SIGPIPE, ignored since the suite's setup, tests the same for
    // dispositions.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    // /proc/self is sed itself here. It prints the hexadecimal values of its SigBlk and SigIgn
    // lines, in that order.
    Command command("/bin/sed", {"-n", "s/^Sig\\(Blk\\|Ign\\):\\t//p", "/proc/self/status"});
    StringSink out;
    command.Stdout = &out;
    EXPECT_TRUE(command.Run());
    // Restored before the first ASSERT, which could leave the test with the signals still blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    std::istringstream masks(out.Text());
    uint64_t blockedMask = 0, ignoredMask = 0;
    masks >> std::hex >> blockedMask >> ignoredMask;
    ASSERT_FALSE(masks.fail()) << out.Text();
    EXPECT_EQ(blockedMask, 0u);
    // glibc's posix_spawn keeps its two internal signals (32 and 33) ignored;
    // every signal a program can use starts with its default action.
    constexpr uint64_t kLibcInternal = uint64_t{3} << 31;
    // Signal n is bit n - 1, so SIGPIPE (13) left ignored would show as 0x1000.
    EXPECT_EQ(ignoredMask & ~kLibcInternal, 0u) << std::hex << ignoredMask;
}

TEST_F(CommandTest, EachStreamReachesItsSinkInBoundedChunks) {
    // 200000 bytes are more than a pipe holds by default, so the child can finish just if its
    // output is read while it runs.
    Command command(Script(dir_, "both", "head -c 200000 /dev/zero; echo err >&2"), {});
    StringSink out, err;
    command.Stdout = &out;
    command.Stderr = &err;
    ASSERT_TRUE(command.Run());
    EXPECT_EQ(out.Text(), std::string(200000, '\0'));
    EXPECT_LE(out.LargestWrite(), 32768u);
    EXPECT_EQ(err.Text(), "err\n");
}

TEST_F(CommandTest, OneSinkForBothStreamsUsesOnePipeInWriteOrder) {
    // The script compares the names of its two pipes by way of $$, which stays the outer shell's
    // pid inside $( ), where standard output is another pipe. With two pipes the order of the four
    // lines would depend on which one is read first.
    Command command(Script(dir_, "interleave",
                           "echo 1; echo 2 >&2; echo 3; echo 4 >&2\n"
                           "[ \"$(readlink /proc/$$/fd/1)\" = \"$(readlink /proc/$$/fd/2)\" ] && echo same-pipe"),
                    {});
    StringSink both;
    command.Stdout = &both;
    command.Stderr = &both;
    ASSERT_TRUE(command.Run());
    EXPECT_EQ(both.Text(), "1\n2\n3\n4\nsame-pipe\n");
}

TEST_F(CommandTest, InputFromASourceOrTheNullDevice) {
    // The 1 MiB of the last row does not fit into a pipe by default, so part of it is still
    // unwritten when the child leaves and the write to it fails.
    struct Case {
        std::string body;
        std::optional<std::string> input;
        std::string expected;
    } cases[] = {
        {"exec cat", "hello\n", "hello\n"},
        {"exec cat", std::nullopt, ""},
        // The child leaves without reading: the unread input is no error.
        {"echo done", std::string(1 << 20, 'x'), "done\n"},
    };
    for (const Case& c : cases) {
        Command command(Guard(), Script(dir_, "input", c.body), {});
        std::optional<StringSource> source;
        // The source lives outside the if, so the address that emplace gives stays valid through
        // Run.
        if (c.input) command.Stdin = &source.emplace(*c.input);
        StringSink out;
        command.Stdout = &out;
        EXPECT_TRUE(command.Run()) << c.body;
        EXPECT_EQ(out.Text(), c.expected) << c.body;
    }
}

TEST_F(CommandTest, NoDescriptorOfTheServiceLeaksIntoTheChild) {
    // One left open across exec, as whatever started this process may have
    // passed on: closed in the child all the same.
    int inherited = ::open("/dev/null", O_RDONLY);
    // Above the standard streams, which the child has in any case; a lower number could not be
    // told apart in the listing.
    ASSERT_GE(inherited, 3);

    // Another child in flight keeps more of this process's pipes open meanwhile.
    Command other(Script(dir_, "hold", "echo held; exec sleep 1000"), {});
    StringSink held;
    other.Stdout = &held;
    ASSERT_TRUE(other.Start());
    // From here on the other child is surely running with its pipe open. Its Command is not waited
    // for; the destructor ends the child.
    ASSERT_TRUE(held.WaitFor("held"));
    auto file = io::File::Open(dir_.File("open-file"), O_CREAT | O_WRONLY, 0644);
    ASSERT_TRUE(file);

    Command command("/bin/ls", {"/proc/self/fd"});
    StringSource in("");
    StringSink out, err;
    command.Stdin = &in;
    command.Stdout = &out;
    command.Stderr = &err;
    ASSERT_TRUE(command.Run());
    ::close(inherited);

    // The standard streams, and the directory that ls itself opened to list.
    EXPECT_EQ(out.Text(), "0\n1\n2\n3\n");
}

TEST_F(CommandTest, EndingTheContextKillsTheRunningChild) {
    for (bool throughParent : {false, true}) {
        SCOPED_TRACE(throughParent ? "parent cancelled" : "own context cancelled");
        auto [parent, cancelParent] = sync::Context::WithCancel(sync::Context::Background());
        auto [ctx, cancel] = sync::Context::WithCancel(parent);
        // exec puts sleep in the shell's place. Otherwise the kill would hit the shell alone, and
        // the sleep left behind would hold the output pipe open and keep Wait from returning.
        Command command(ctx, Script(dir_, "sleeper", "echo started; exec sleep 1000"), {});
        StringSink out;
        command.Stdout = &out;
        ASSERT_TRUE(command.Start());
        // The cancel must meet a running child, not one that is still starting.
        ASSERT_TRUE(out.WaitFor("started"));
        throughParent ? cancelParent() : cancel();
        EXPECT_EQ(ErrorText(command.Wait()), "signal: killed");
    }
}

TEST_F(CommandTest, ASinkErrorEndsTheChildWithABrokenPipe) {
    // Bounded, so that a child that wrongly ignores SIGPIPE ends too.
    std::string writer = Script(dir_, "writer", "i=0; while [ $i -lt 100000 ]; do echo line; i=$((i+1)); done; exit 7");
    std::string once = Script(dir_, "once", "echo once");

    FailingSink failing;
    {
        Command command(Guard(), writer, {});
        command.Stdout = &failing;
        // The sink failed as well, but the way the child ended takes precedence over the copy
        // error.
        EXPECT_EQ(ErrorText(command.Run()), "signal: broken pipe");
    }
    {
        // The child ended well: the copy error is what is left to report.
        Command command(Guard(), once, {});
        command.Stdout = &failing;
        EXPECT_EQ(ErrorText(command.Run()), "sink refused");
    }
    {
        // Through the in-memory pipe, whose reader goes away after one read.
        auto [reader, pipeWriter] = sync::MakePipe();
        // The thread borrows the reader by plain pointer, so it has to be joined before the end of
        // the block destroys the reader.
        std::thread consumer([r = reader.get()] {
            char buffer[16];
            // One read of at most 16 bytes, then the close makes the next write to pipeWriter
            // fail. That is a sink error for the command, which closes the child's pipe in turn.
            r->Read(buffer);
            r->Close();
        });
        Command command(Guard(), writer, {});
        command.Stdout = pipeWriter.get();
        EXPECT_EQ(ErrorText(command.Run()), "signal: broken pipe");
        consumer.join();
    }
}

TEST_F(CommandTest, WaitLastsUntilEveryHolderOfTheOutputPipeHasClosedIt) {
    // The shell exits right after "early" while the subshell keeps the pipe for another 0.2
    // seconds. Waiting for the shell's exit alone would lose "late".
    Command command(Script(dir_, "forker", "(sleep 0.2; echo late) & echo early"), {});
    StringSink out;
    command.Stdout = &out;
    ASSERT_TRUE(command.Run());
    EXPECT_EQ(out.Text(), "early\nlate\n");
}

TEST_F(CommandTest, CopyInWaitCopiesOnTheCallerAsTheCopiersWould) {
    // A sink with little room gets reads of 4096 bytes, one with more room
    // as much of it as fits in whole 4096-byte pieces, up to 32768.
    struct Case {
        std::string body;
        bool oneSink;
        std::string out, err, result;
        // Rows that leave these out have unlimited room and the full 32768. With room for 10000
        // bytes, two pieces of 4096 fit and a third would need 12288, hence 8192; with room for
        // 100 a read still asks for 4096.
        size_t outRoom = SIZE_MAX;
        size_t largestWrite = 32768;
    } cases[] = {
        {"head -c 200000 /dev/zero | tr '\\0' x; echo err >&2", false, std::string(200000, 'x'), "err\n", "(none)"},
        {"head -c 200000 /dev/zero | tr '\\0' x", false, std::string(200000, 'x'), "", "(none)", 100, 4096},
        {"head -c 200000 /dev/zero | tr '\\0' x", false, std::string(200000, 'x'), "", "(none)", 10000, 8192},
        {"echo 1; echo 2 >&2; echo 3", true, "1\n2\n3\n", "", "(none)"},
        {"(sleep 0.2; echo late) & echo early", false, "early\nlate\n", "", "(none)"},
        {"echo out; exit 3", false, "out\n", "", "exit status 3"},
    };
    for (const Case& c : cases) {
        Command command(Guard(), Script(dir_, "copied", c.body), {});
        command.CopyInWait = true;
        StringSink out, err;
        out.room = c.outRoom;
        command.Stdout = &out;
        // With one sink for both, err stays empty and the order of the lines in out is checked.
        command.Stderr = c.oneSink ? &out : &err;
        EXPECT_EQ(ErrorText(command.Run()), c.result) << c.body;
        EXPECT_EQ(out.Text(), c.out) << c.body;
        EXPECT_EQ(err.Text(), c.err) << c.body;
        EXPECT_LE(out.LargestWrite(), c.largestWrite) << c.body << " " << c.outRoom;
        // Writers holds the ids of the threads that wrote to the sink. Finding just this one shows
        // that Run copied on its caller and used no copier thread.
        EXPECT_EQ(out.Writers(), std::set<pid_t>{::gettid()}) << c.body;
    }

    // A sink error closes the pipe: the child ends with a broken pipe.
    FailingSink failing;
    // The loop ends when echo fails, which happens if the child ignores SIGPIPE; the script would
    // then exit with 7 instead of dying of the signal.
    Command writer(Guard(), Script(dir_, "writer", "while echo line; do :; done; exit 7"), {});
    writer.CopyInWait = true;
    writer.Stdout = &failing;
    EXPECT_EQ(ErrorText(writer.Run()), "signal: broken pipe");

    StringSource input("");
    Command fed("/bin/cat", {});
    fed.CopyInWait = true;
    fed.Stdin = &input;
    // The mode is refused with any source, even an empty one, and at Start, before there is a
    // child.
    EXPECT_EQ(ErrorText(fed.Start()), "exec: CopyInWait with Stdin");
}

TEST_F(CommandTest, WorkingDirectoryArgumentsAndMisuse) {
    Command command(Script(dir_, "where", "pwd; echo \"$0|$1|$2\""), {"a b", ""});
    command.Dir = dir_.Path();
    StringSink out;
    command.Stdout = &out;
    // A Wait that comes too early leaves the command usable: the Start after it succeeds.
    EXPECT_EQ(ErrorText(command.Wait()), "exec: not started");
    ASSERT_TRUE(command.Start());
    // Refused without harm to the running child, whose output and exit are still collected below.
    EXPECT_EQ(ErrorText(command.Start()), "exec: already started");
    ASSERT_TRUE(command.Wait());
    EXPECT_EQ(ErrorText(command.Wait()), "exec: Wait was already called");
    // $0 is the script's path, and "a b" arrives as one argument, so no shell splits the arguments
    // on the way.
    EXPECT_EQ(out.Text(), dir_.Path() + "\n" + dir_.File("where") + "|a b|\n");
    // The program comes first, and the empty argument is kept, which the printed line alone could
    // not show.
    EXPECT_EQ(command.Args(), (std::vector<std::string>{dir_.File("where"), "a b", ""}));
}

TEST_F(CommandTest, DestroyingAnUnwaitedCommandKillsAndReapsTheChild) {
    pid_t pid;
    {
        Command command(Script(dir_, "sleeper", "exec sleep 1000"), {});
        StringSink out;
        command.Stdout = &out;
        ASSERT_TRUE(command.Start());
        pid = command.Pid();
        // kill gives 0 and -1 a wider meaning than one process, so the pid must be a real one
        // before it is used below.
        ASSERT_GT(pid, 0);
    }
    // Signal 0 delivers nothing and just asks whether the process exists. A child killed but not
    // reaped would still be there as a zombie and make this return 0, so ESRCH proves both steps.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace platform::process
