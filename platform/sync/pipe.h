// An in-memory pipe without a buffer: a write returns only once the reader has
// taken all of its bytes (over as many reads as it needs).
#pragma once

#include <memory>
#include <utility>

#include "platform/io/io.h"

namespace platform::sync {

class PipeState;
using io::IoResult;

// What writes to a closed pipe fail with (also for writers that stand in for one).
Error ClosedPipeError();

// Read end. Read returns EndOfInput after the write end is closed and every
// byte before it taken. Closing it makes every pending and later write fail
// with "io: read/write on closed pipe" (kind ClosedPipe).
class PipeReader : public io::ReadCloser {
public:
    explicit PipeReader(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}
    ~PipeReader() override;  // closes
    IoResult Read(std::span<char> buffer) override;
    Status Close() override;

private:
    std::shared_ptr<PipeState> state_;
};

// Write end. Closing it ends the reader's input after the last byte; later
// writes fail with "io: read/write on closed pipe".
class PipeWriter : public io::WriteCloser {
public:
    explicit PipeWriter(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}
    ~PipeWriter() override;  // closes
    IoResult Write(std::string_view data) override;
    Status Close() override;

private:
    std::shared_ptr<PipeState> state_;
};

std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> MakePipe();

}  // namespace platform::sync
