// Sinks, sources and scripts for the child-process tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/io/io.h"
#include "tests/support/test_util.h"

namespace platform::process::testing {

// Collects every write; can be waited on for a text to arrive.
class StringSink : public io::Writer {
public:
    io::IoResult Write(std::string_view data) override {
        std::lock_guard lock(mutex_);
        text_.append(data);
        largestWrite_ = std::max(largestWrite_, data.size());
        writers_.insert(::gettid());
        arrived_.notify_all();
        return {data.size(), std::nullopt};
    }
    // What the sink says it takes without waiting.
    size_t Room() override { return room; }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    size_t LargestWrite() {
        std::lock_guard lock(mutex_);
        return largestWrite_;
    }
    // The threads that wrote.
    std::set<pid_t> Writers() {
        std::lock_guard lock(mutex_);
        return writers_;
    }
    bool WaitFor(std::string_view text) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kzr::test::kGuard, [&] { return text_.find(text) != std::string::npos; });
    }

    size_t room = SIZE_MAX;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string text_;
    size_t largestWrite_ = 0;
    std::set<pid_t> writers_;
};

// Refuses every write.
class FailingSink : public io::Writer {
public:
    io::IoResult Write(std::string_view) override { return {0, Error("sink refused")}; }
};

// Gives its text in reads of any size, then the end of the input.
class StringSource : public io::Reader {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) {}
    io::IoResult Read(std::span<char> buffer) override {
        if (offset_ == text_.size()) return {0, EndOfInput()};
        size_t count = std::min(buffer.size(), text_.size() - offset_);
        std::memcpy(buffer.data(), text_.data() + offset_, count);
        offset_ += count;
        return {count, std::nullopt};
    }

private:
    std::string text_;
    size_t offset_ = 0;
};

// Writes an executable /bin/sh script and returns its path.
inline std::string Script(const kzr::test::ScopedTempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.File(name);
    kzr::test::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace platform::process::testing
