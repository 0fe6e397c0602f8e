/*
 * Passes bytes from a writer to a reader without storing them: Write publishes a view of its
 * caller's data and sleeps, while Read copies from that view and counts what it took. Both ends
 * share one state, guarded by a mutex and a condition variable, and closing either end wakes the
 * sleepers on both sides.
 */
#include "platform/sync/pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform::sync {

Error ClosedPipeError() { return Error("io: read/write on closed pipe", ErrorKind::ClosedPipe); }

// The bytes of the one write in progress, handed to readers in place.
class PipeState {
public:
    IoResult Write(std::string_view data) {
        // Writes from several threads go one after another, never interleaved.
        std::lock_guard serial(writeSerial_);
        std::unique_lock lock(mutex_);
        if (readClosed_ || writeClosed_) return {0, ClosedPipeError()};
        if (data.empty()) return {};
        offered_ = data;
        taken_ = 0;
        changed_.notify_all();
        // A write of 10 bytes met by 4-byte reads goes out as 4, 4 and 2, and the last one ends
        // this wait. If an end closes after the first read, the result is 4 with the closed-pipe
        // error.
        changed_.wait(lock, [this] { return taken_ == offered_.size() || readClosed_ || writeClosed_; });
        size_t taken = taken_;
        // The bytes belong to Write's caller, so the view is dropped under the lock before
        // returning.
        offered_ = {};
        taken_ = 0;
        if (taken == data.size()) return {taken, std::nullopt};
        return {taken, ClosedPipeError()};
    }

    IoResult Read(std::span<char> buffer) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (readClosed_) return {0, ClosedPipeError()};
            if (taken_ < offered_.size()) break;
            // Tested after the offered bytes, so closing the write end does not hide those still
            // on offer.
            if (writeClosed_) return {0, EndOfInput()};
            if (buffer.empty()) return {};
            changed_.wait(lock);
        }
        size_t count = std::min(buffer.size(), offered_.size() - taken_);
        std::memcpy(buffer.data(), offered_.data() + taken_, count);
        taken_ += count;
        // Readers and the writer sleep on the same condition, so waking just one could miss the
        // writer.
        if (taken_ == offered_.size()) changed_.notify_all();
        return {count, std::nullopt};
    }

    void CloseRead() { Close(readClosed_); }
    void CloseWrite() { Close(writeClosed_); }

private:
    void Close(bool& closed) {
        {
            // Without the lock, a thread between its check and its sleep could miss the close.
            std::lock_guard lock(mutex_);
            closed = true;
        }
        changed_.notify_all();
    }

    std::mutex writeSerial_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string_view offered_;
    size_t taken_ = 0;
    bool readClosed_ = false;
    bool writeClosed_ = false;
};

PipeReader::~PipeReader() { state_->CloseRead(); }

IoResult PipeReader::Read(std::span<char> buffer) { return state_->Read(buffer); }

Status PipeReader::Close() {
    state_->CloseRead();
    return {};
}

PipeWriter::~PipeWriter() { state_->CloseWrite(); }

IoResult PipeWriter::Write(std::string_view data) { return state_->Write(data); }

Status PipeWriter::Close() {
    state_->CloseWrite();
    return {};
}

std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> MakePipe() {
    auto state = std::make_shared<PipeState>();
    return {std::make_unique<PipeReader>(state), std::make_unique<PipeWriter>(state)};
}

}  // namespace platform::sync
