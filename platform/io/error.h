// Error values shared by every module: a text for the logs and, where callers
// must tell failures apart, a kind.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace platform {

enum class ErrorKind {
    Other,
    EndOfInput,        // the input ended normally
    UnexpectedEnd,     // the input ended before the promised length
    ClosedPipe,        // the other end of an in-memory pipe is closed
    Cancelled,         // a context was cancelled
    DeadlineExceeded,  // a context's deadline passed
    Exhausted,         // a limit of the machine was met (no thread could be had)
    // Kinds of the layers above (the database's "no document", ...) are
    // numbered from here by those layers, so the platform names none of them.
    FirstLayerKind = 100,
};

struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Other;
    // The errno of the system call that failed, for callers that answer by
    // it (404 or 403); 0 when no system call failed.
    int errnum = 0;

    Error() = default;
    explicit Error(std::string message, ErrorKind errorKind = ErrorKind::Other)
        : text(std::move(message)), kind(errorKind) {}

    bool Is(ErrorKind k) const { return kind == k; }
};

inline Error EndOfInput() { return Error("EOF", ErrorKind::EndOfInput); }

template <typename T>
using Result = std::expected<T, Error>;

// Success or an error; `Status{}` is success, `std::unexpected(err)` a failure.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::Other) {
    return std::unexpected(Error(std::move(text), kind));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

// Text of an errno value, as strerror gives it but lower-cased at the start
// the way system error texts read in logs ("no such file or directory").
std::string ErrnoText(int errnum);

// A failed system call: "<what>: <errno text>", or the errno text alone
// without `what`, carrying errnum.
inline Error SystemError(int errnum, const std::string& what = "") {
    Error error(what.empty() ? ErrnoText(errnum) : what + ": " + ErrnoText(errnum));
    error.errnum = errnum;
    return error;
}

}  // namespace platform
