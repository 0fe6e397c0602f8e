// The stream pump against scripted inputs and a recording response: chunking,
// flushing, the 404 and 500 answers, and that it always closes and signs off.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/dodozadi.h"
#include "tests/dodozadi/internal/streaming/recording_response_writer.h"
#include "tests/support/dodozadi/log_capture.h"

namespace dodozadi::streaming {
namespace {

using platform::Error;
using platform::ErrorKind;

// One read's outcome; `bytes` longer than the buffer are handed out over
// several reads.
struct Step {
    std::string bytes;
    // Delivered together with the last bytes of the step, not by a separate read. nullopt means
    // that the read succeeds.
    std::optional<Error> error;
};

// Plays the steps in order and notes its closing in the shared event list. That list is held by
// reference and has to outlive the input.
class ScriptedInput : public inputStream {
public:
    explicit ScriptedInput(std::vector<Step> steps, std::vector<std::string>& events)
        : steps_(steps.begin(), steps.end()), events_(events) {}

    platform::io::IoResult Read(std::span<char> buffer) override {
        // Reading on after the script has ended gives a failure, which the pump would log and
        // answer with a 500, so one read too many shows up in the expectations.
        if (steps_.empty()) return {0, Error("read past the script")};
        Step& step = steps_.front();
        // With a 4096-byte buffer, a step of 8196 bytes is handed out as 4096, 4096 and 4.
        size_t count = std::min(buffer.size(), step.bytes.size());
        step.bytes.copy(buffer.data(), count);
        step.bytes.erase(0, count);
        platform::io::IoResult result{count, std::nullopt};
        // Only the read that empties a step carries its error and moves on to the next. The step
        // {"def", end} therefore returns 3 bytes and the end of input at once, and an empty step
        // returns 0 bytes.
        if (step.bytes.empty()) {
            result.error = step.error;
            steps_.pop_front();
        }
        return result;
    }
    // Fails on purpose: cases that expect an empty log would break if the pump reported this
    // error.
    platform::Status Close() override {
        events_.push_back("close");
        return platform::Fail("close failure is ignored");
    }

private:
    std::deque<Step> steps_;
    std::vector<std::string>& events_;
};

// Records Add as well as Done, so a pump that raised the counter itself would add an event that no
// case expects.
class RecordingWaitGroup : public waitGroup {
public:
    explicit RecordingWaitGroup(std::vector<std::string>& events) : events_(events) {}
    void Add(int delta) override { events_.push_back("add " + std::to_string(delta)); }
    void Done() override { events_.push_back("done"); }
    void Wait() override {}

private:
    std::vector<std::string>& events_;
};

// The cases fill these members by position, so the order of the declarations matters. An empty
// writeError lets each write succeed.
struct PumpCase {
    std::string name;
    std::vector<Step> input;
    std::optional<Error> writeError;
    std::vector<std::string> events;
    std::string body;
    std::vector<std::string> log;
};

TEST(DodozadiTest, CopiesChunksAndAnswersFailures) {
    const Error end = platform::EndOfInput();
    const Error readFailure("read /srv/x: is a directory");
    // Exactly as long as one chunk, so a single read takes it whole and the end of input arrives
    // separately.
    const std::string block(4096, 'a');
    const std::string uri = "/stream?file=x";
    // The events give the size of each write: the 404 text is 19 bytes and the 500 text 26, both
    // with their newline. Only data chunks are followed by a flush.
    const std::vector<PumpCase> cases = {
        {"empty input", {{"", end}}, {}, {"status 404", "write 19", "close", "done"}, "404 page not found\n", {}},
        {"exactly one chunk",
         {{block, std::nullopt}, {"", end}},
         {},
         {"write 4096", "flush", "close", "done"},
         block,
         {}},
        {"several chunks from one long read",
         {{block + block + "tail", std::nullopt}, {"", end}},
         {},
         {"write 4096", "flush", "write 4096", "flush", "write 4", "flush", "close", "done"},
         block + block + "tail",
         {}},
        {"end of input delivered with the last bytes drops them",
         {{"abc", std::nullopt}, {"def", end}},
         {},
         {"write 3", "flush", "close", "done"},
         "abc",
         {}},
        {"read failure at once",
         {{"", readFailure}},
         {},
         {"status 500", "write 26", "close", "done"},
         "500 internal server error\n",
         {"ERROR (" + uri + "): read /srv/x: is a directory"}},
        {"read failure after a chunk appends the message",
         {{"abc", std::nullopt}, {"", readFailure}},
         {},
         {"write 3", "flush", "status 500", "write 26", "close", "done"},
         "abc500 internal server error\n",
         {"ERROR (" + uri + "): read /srv/x: is a directory"}},
        {"an unexpected end is a failure, not the end",
         {{"", Error("unexpected EOF", ErrorKind::UnexpectedEnd)}},
         {},
         {"status 500", "write 26", "close", "done"},
         "500 internal server error\n",
         {"ERROR (" + uri + "): unexpected EOF"}},
        {"empty read without error ends quietly", {{"", std::nullopt}}, {}, {"close", "done"}, "", {}},
        {"refused write stops the pump",
         {{"abc", std::nullopt}, {"never read", std::nullopt}},
         Error("http: wrote more than the declared Content-Length"),
         {"refused 3", "close", "done"},
         "",
         {"ERROR (" + uri + "): http: wrote more than the declared Content-Length"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingResponseWriter out;
        out.writeError = c.writeError;
        // The input and the counter record into the response's list, so the
        // order of everything the pump does shows in one place.
        ScriptedInput in(c.input, out.events);
        // Declared after the response because it keeps a reference to the response's event list,
        // as the input does.
        RecordingWaitGroup routines(out.events);
        platform::http::Request request;
        request.RawPath = "/stream";
        request.RawQuery = "file=x";
        request.HasQuery = true;
        testing::LogCapture log;

        Dodozadi pump{out, in, routines, request, log.CapturingLogger()};
        pump.Stream();

        // Compares the full sequence, so it also checks that the input is closed before the
        // counter is released, in the failing cases too.
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(out.body, c.body);
        EXPECT_EQ(log.Entries(), c.log);
    }
}

}  // namespace
}  // namespace dodozadi::streaming
