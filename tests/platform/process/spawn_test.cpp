/*
 * Checks that log entries held by a thread reach the stream ahead of the output of a child it
 * spawns. The logger and the child write to the same pipe, so the order of the two texts read back
 * is the order of the writes.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/held_entries.h"
#include "platform/log/line_logger.h"

namespace platform::process {
namespace {

// A thread that holds its log entries (an event loop's) writes them before
// it starts a child, which may write to the same stream.
TEST(Spawn, EntriesTheCallerHeldAreWrittenBeforeTheChildStarts) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    log::LineLogger logger(fds[1], "", log::Newline::Always);
    log::HeldEntries held;
    log::HoldEntriesIn(&held);
    logger.Print("logged before the child");

    const std::string path = "/bin/sh";
    const std::vector<std::string> args = {"sh", "-c", "echo written by the child"};
    const std::vector<std::string> environment;
    const std::string dir;
    auto pid = Spawn({path, args, environment, {nothing, fds[1], fds[1]}, dir});
    log::HoldEntriesIn(nullptr);
    ASSERT_TRUE(pid) << pid.error().text;
    int status = 0;
    // Nothing reads the pipe until the child has ended; that works because both texts are short
    // enough to fit in its buffer.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    // An entry still held at this point would land after the child's text and fail the order check
    // below.
    held.Flush();
    ::close(fds[1]);
    ::close(nothing);

    // The read loop ends only when no write end is left open, hence the close of fds[1] first.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    size_t logged = text.find("logged before the child\n");
    size_t written = text.find("written by the child\n");
    ASSERT_NE(logged, std::string::npos) << text;
    ASSERT_NE(written, std::string::npos) << text;
    EXPECT_LT(logged, written) << text;
}

}  // namespace
}  // namespace platform::process
