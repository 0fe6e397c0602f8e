#include "dodozadi/internal/streaming/command_pump.h"

#include "dodozadi/internal/streaming/dodozadi.h"
#include "platform/http/handler.h"
#include "platform/http/routing/replies.h"
#include "platform/sync/pipe.h"

namespace dodozadi::streaming {
namespace {

// The command's output into the answer, as the pump streams any input: chunks
// of at most Dodozadi::kChunkSize bytes, each flushed (those of one read of
// the pipe leave together). Once a write of the answer has failed (logged
// with the request), the bytes after it are refused as a closed pipe refuses
// them, which ends the copy and closes the child's pipe.
class AnswerSink : public platform::io::Writer {
public:
    AnswerSink(platform::http::ResponseWriter& w, const platform::http::Request& r, Logger& logger)
        : w_(w), r_(r), logger_(logger) {}

    platform::io::IoResult Write(std::string_view data) override {
        if (failed_) return {0, platform::sync::ClosedPipeError()};
        received_ = true;
        platform::io::IoResult written = w_.WriteFlushed(data, Dodozadi::kChunkSize);
        if (written.ok()) return written;
        logger_.Error(*written.error, &r_);
        failed_ = true;
        // A failure in the last chunk leaves nothing refused.
        if (data.size() - written.count <= Dodozadi::kChunkSize) return {data.size(), std::nullopt};
        return {written.count, platform::sync::ClosedPipeError()};
    }

    // What the answer takes now, so that a client that does not keep up has
    // its stream hold little of the output.
    size_t Room() override { return failed_ ? SIZE_MAX : w_.Room(); }
    bool TakesBytesNow() override { return failed_ || w_.TakesBytesNow(); }
    void AwaitRoom() override {
        if (!failed_) w_.AwaitRoom();
    }

    // Whether the command printed anything at all.
    bool Received() const { return received_; }

private:
    platform::http::ResponseWriter& w_;
    const platform::http::Request& r_;
    Logger& logger_;
    bool received_ = false;
    bool failed_ = false;
};

}  // namespace

void pumpCommand(platform::http::ResponseWriter& w, const platform::http::Request& r, Logger& logger,
                 platform::process::Command& command, StandardError standardError) {
    AnswerSink answer(w, r, logger);
    // The output is copied by this handler, which waits for the pipes and
    // the exit without holding a thread when it runs on its event loop.
    command.CopyInWait = true;
    command.Stdout = &answer;
    // One sink for both streams makes one OS pipe, which keeps the order of writes.
    if (standardError == StandardError::IntoResponse) {
        command.Stderr = &answer;
    } else {
        command.Stderr = &logger;
    }
    platform::Status ran = command.Start();
    if (ran) {
        // The child has its environment: a long stream keeps no copy of it.
        command.Env.reset();
        ran = command.Wait();
    }
    if (!ran) logger.Error(ran.error(), &r);
    if (!answer.Received()) platform::http::ErrorReply(w, "404 page not found", 404);
}

}  // namespace dodozadi::streaming
