// Byte source and byte sink interfaces. Like read(2)/write(2) they report a
// count and an error together: a read may return bytes and an error at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/io/error.h"

namespace platform::io {

struct IoResult {
    size_t count = 0;
    std::optional<Error> error;

    bool ok() const { return !error.has_value(); }
};

// A source of bytes. The end of the input is a read with count 0 and an
// error of kind EndOfInput.
class Reader {
public:
    virtual ~Reader() = default;
    virtual IoResult Read(std::span<char> buffer) = 0;
};

// A sink of bytes. A write either takes all bytes (count == size, no error)
// or reports an error with the count of bytes that were taken.
class Writer {
public:
    virtual ~Writer() = default;
    virtual IoResult Write(std::string_view data) = 0;
    // About how many bytes a write now would take without waiting: a copy
    // into it decides by it how much to read at once. A writer that cannot
    // tell sets no bound.
    virtual size_t Room() { return SIZE_MAX; }
    // Whether a write now would take bytes without waiting; when it would
    // not, AwaitRoom returns once it would, so that a copy into a sink that
    // does not keep up waits holding no buffer. A writer that cannot tell
    // takes bytes now.
    virtual bool TakesBytesNow() { return true; }
    virtual void AwaitRoom() {}
};

// A sink that keeps every byte in memory; for one writer at a time.
class StringWriter : public Writer {
public:
    IoResult Write(std::string_view data) override {
        bytes.append(data);
        return {data.size(), std::nullopt};
    }
    std::string bytes;
};

class Closer {
public:
    virtual ~Closer() = default;
    virtual Status Close() = 0;
};

class ReadCloser : public Reader, public Closer {};
class WriteCloser : public Writer, public Closer {};

// A file opened by descriptor; owns the descriptor and closes it once.
class File : public ReadCloser, public Writer {
public:
    // Opens with O_CLOEXEC added to flags.
    static Result<std::unique_ptr<File>> Open(const std::string& path, int flags, int mode = 0);
    explicit File(int fd, std::string name);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    IoResult Read(std::span<char> buffer) override;  // "read <name>: <errno text>"
    IoResult Write(std::string_view data) override;
    Status Close() override;
    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }

private:
    int fd_;
    std::string name_;
};

}  // namespace platform::io
