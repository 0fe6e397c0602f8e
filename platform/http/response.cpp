#include "platform/http/response.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <charconv>
#include <chrono>

#include "platform/http/date.h"
#include "platform/http/handler.h"
#include "platform/http/sniff.h"
#include "platform/http/token.h"
#include "platform/io/copy.h"
#include "platform/io/decimal.h"
#include "platform/log/line_logger.h"
#include "platform/log/quote.h"

namespace platform::http {

namespace {

// A handler that ends having written at most this much, never flushed, gets
// a computed Content-Length; more goes out as it comes.
constexpr size_t kBufferLimit = 2048;
// Room for the fields the writer may add: Date, Content-Length or
// Transfer-Encoding, a sniffed Content-Type, Connection.
constexpr size_t kGeneratedFieldBytes = 128;
// An unread request body up to this size is read and dropped to keep the
// connection; a larger one closes it.
constexpr size_t kMaxDiscardedBody = 256 << 10;
// The read size when file bytes are copied through Write.
constexpr uint64_t kFileCopyChunk = 64 << 10;

// Control characters other than the tab (line breaks, NUL, DEL, ...) become
// spaces and blanks at both ends go, so a value can neither end the header
// early, smuggle in another field, nor carry bytes a field value may not hold.
void AppendSendable(std::string& out, std::string_view value) {
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    // At the ends every control byte, the tab among them, would be a blank.
    while (!value.empty() && (value.front() == ' ' || control(value.front()))) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || control(value.back()))) value.remove_suffix(1);
    size_t start = out.size();
    out.append(value);
    // Branch-free over a plain pointer, so the compiler can do many bytes a step.
    char* appended = out.data() + start;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = appended[i];
        appended[i] = control(c) && c != '\t' ? ' ' : c;
    }
}

std::string SendableValue(std::string_view value) {
    std::string cleaned;
    AppendSendable(cleaned, value);
    return cleaned;
}

// A decimal integer of zero or more.
std::optional<uint64_t> ParseContentLength(std::string_view value) {
    auto length = io::ParseInt64(value, io::Sign::Forbidden);
    if (!length) return std::nullopt;
    return static_cast<uint64_t>(*length);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether a comma-separated header holds the token.
bool HasToken(const Header& header, std::string_view key, std::string_view token) {
    for (std::string_view value : header.Values(key)) {
        while (!value.empty()) {
            size_t comma = value.find(',');
            if (EqualsIgnoreCase(SendableValue(value.substr(0, comma)), token)) return true;
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    return false;
}

// The Date value, formatted once per second and thread.
const std::string& DateNow() {
    thread_local std::chrono::sys_seconds cachedSecond{};
    thread_local std::string cached;
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (cached.empty() || now != cachedSecond) {
        cachedSecond = now;
        cached = FormatHttpDate(now);
    }
    return cached;
}

// A file that ended before the window it was to send.
platform::Error FileEndedEarly() { return platform::Error("unexpected EOF", ErrorKind::UnexpectedEnd); }

platform::Error FinishedError() { return platform::Error("http: response already finished"); }

std::string ChunkSizeLine(size_t size) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, size, 16).ptr;
    return std::string(digits, end) + "\r\n";
}

}  // namespace

// Chunks framed on the wire leave together, a send for up to this many.
constexpr size_t kChunksPerSend = ConnectionSocket::kMaxParts / 3;

struct Response::ChunkBatch {
    std::array<std::string, kChunksPerSend> sizeLines;
    std::array<std::string_view, 3 * kChunksPerSend> parts;
};

Response::Response(ConnectionSocket& socket, RequestBody& body, ResponseContext context)
    : socket_(socket), body_(body), context_(context) {}

Response::~Response() = default;

void Response::WriteHeader(int status) {
    assert(status >= 100 && status <= 999 && "invalid WriteHeader code");
    if (status < 100 || status > 999) {
        // A handler's fault; a release build answers it as a failure.
        log::StandardError().Print("http: invalid WriteHeader code " + std::to_string(status));
        status = 500;
    }
    if (wroteHeader_) {
        log::StandardError().Print("http: superfluous response.WriteHeader call");
        return;
    }
    wroteHeader_ = true;
    status_ = status;
    fixed_ = header_;
    fixed_.Reserve(kGeneratedFieldBytes);
    if (fixed_.Has("Content-Length")) {
        std::string given = fixed_.Get("Content-Length");
        std::string value = SendableValue(given);
        if (auto length = ParseContentLength(value)) {
            declaredLength_ = length;
            fixed_.Set("Content-Length", value);
        } else {
            log::StandardError().Print("http: invalid Content-Length of " + log::Quote(given));
            fixed_.Del("Content-Length");
        }
    }
}

io::IoResult Response::Write(std::string_view data) {
    if (finished_) return {0, FinishedError()};
    if (!wroteHeader_) WriteHeader(200);
    if (socket_.Failure()) return {0, socket_.Failure()};
    if (data.empty()) return {};
    if (auto refusal = Refusal(data.size())) return {0, refusal};
    written_ += data.size();
    if (buffer_.size() + data.size() <= kBufferLimit) {
        buffer_.append(data);
        return {data.size(), std::nullopt};
    }
    if (headSent_) SendBody(buffer_, data, false);
    else SendHead(false, data);
    if (socket_.Failure()) return {0, socket_.Failure()};
    return {data.size(), std::nullopt};
}

void Response::Flush() {
    if (finished_) return;
    // A handler that flushes streams: off a coroutine it leaves the event
    // loop to the others where it can (a coroutine takes turns instead).
    socket_.BeforeStreaming();
    if (!wroteHeader_) WriteHeader(200);
    if (!headSent_) SendHead(false, {});
    else if (!buffer_.empty()) SendBody(buffer_, {}, false);
}

size_t Response::Room() { return socket_.Failure() ? 0 : socket_.SendRoom(); }

bool Response::TakesBytesNow() { return finished_ || socket_.Failure() || socket_.Writable(); }

void Response::AwaitRoom() {
    if (!finished_ && !socket_.Failure()) socket_.AwaitWritable();
}

io::IoResult Response::WriteFlushed(std::string_view data, size_t chunkSize) {
    // A stream stalled on its client then waits holding the short rest of its
    // last send, not the buffer it read: its writer's next call waits for the
    // rest to go (AwaitRoom, a write, Finish).
    socket_.KeepUnsentRest(true);
    io::IoResult written = SendFlushed(data, chunkSize);
    socket_.KeepUnsentRest(false);
    return written;
}

io::IoResult Response::SendFlushed(std::string_view data, size_t chunkSize) {
    std::unique_ptr<ChunkBatch> batch;
    size_t done = 0;
    while (done < data.size()) {
        // The first chunk goes as Write and Flush send it (with the head, the
        // buffered bytes, the sniffed type); so does every chunk of an answer
        // that is not chunked.
        bool together = headSent_ && buffer_.empty() && !context_.head && !finished_ && !socket_.Failure();
        // Unframed, the rest is one write, unless it would pass a declared
        // length: chunk by chunk, the chunks before that one still go.
        if (together && framing_ != Framing::Chunked && !Refusal(data.size() - done)) {
            io::IoResult written = Write(data.substr(done));
            if (!written.ok()) return {done, written.error};
            Flush();
            return {data.size(), std::nullopt};
        }
        if (!together || framing_ != Framing::Chunked) {
            io::IoResult written = ResponseWriter::WriteFlushed(data.substr(done, chunkSize), chunkSize);
            if (!written.ok()) return {done + written.count, written.error};
            done += written.count;
            continue;
        }
        socket_.BeforeStreaming();
        if (data.size() - done <= chunkSize) {
            // A single chunk, all that a stream stalled on its client reads
            // at a time, needs no batch.
            std::string_view chunk = data.substr(done);
            written_ += chunk.size();
            SendBody(chunk, {}, false);
            if (socket_.Failure()) return {done, socket_.Failure()};
            return {data.size(), std::nullopt};
        }
        if (!batch) batch = std::make_unique<ChunkBatch>();
        auto& [sizeLines, parts] = *batch;
        size_t count = 0;
        size_t start = done;
        for (; count < kChunksPerSend && done < data.size(); ++count) {
            std::string_view chunk = data.substr(done, chunkSize);
            sizeLines[count] = ChunkSizeLine(chunk.size());
            parts[3 * count] = sizeLines[count];
            parts[3 * count + 1] = chunk;
            parts[3 * count + 2] = "\r\n";
            done += chunk.size();
        }
        written_ += done - start;
        if (!socket_.Send(std::span<const std::string_view>(parts.data(), 3 * count))) {
            return {start, socket_.Failure()};
        }
    }
    return {data.size(), std::nullopt};
}

io::IoResult Response::SendFile(int fd, int64_t offset, int64_t length) {
    assert(offset >= 0 && length >= 0 && "negative file window for SendFile");
    if (offset < 0 || length < 0) return {0, Error("http: negative file window for SendFile")};
    if (finished_) return {0, FinishedError()};
    if (!wroteHeader_) WriteHeader(200);
    if (socket_.Failure()) return {0, socket_.Failure()};
    if (length == 0) return {};
    auto size = static_cast<uint64_t>(length);
    if (auto refusal = Refusal(size)) return {0, refusal};
    // Without a declared length Write chooses the framing, so the bytes go
    // through it; so does a window that fits the buffer (it leaves with the
    // head in one send) and the first bytes of a type still to be sniffed.
    uint64_t copied = !declaredLength_ || buffer_.size() + size <= kBufferLimit ? size
                      : !headSent_ && SniffsType()                              ? std::min<uint64_t>(size, kSniffLength)
                                                                                : 0;
    std::string buffer(std::min(copied, kFileCopyChunk), '\0');
    if (auto result = io::CopyFileWindow(fd, offset, copied, *this, buffer); !result.ok() || copied == size)
        return result;
    if (context_.head) {
        written_ += size - copied;
        return {size, std::nullopt};
    }
    // The head and the buffered bytes go first, sharing packets with the file's.
    if (!headSent_) SendHead(false, {}, true);
    else if (!buffer_.empty()) SendBody(buffer_, {}, false, true);
    auto sent = socket_.SendFile(fd, offset + static_cast<int64_t>(copied), size - copied);
    if (!sent) return {0, sent.error()};
    written_ += *sent;
    if (copied + *sent < size) return {copied + *sent, FileEndedEarly()};
    return {size, std::nullopt};
}

void Response::Finish() {
    if (finished_) return;
    finished_ = true;
    if (!wroteHeader_) WriteHeader(200);
    if (!headSent_) SendHead(true, {});
    else SendBody(buffer_, {}, true);
    // The rest a flushed write kept, when nothing above has sent it.
    if (!socket_.DeferredOutput().empty()) socket_.Send({});
    if (declaredLength_ && BodyAllowed() && !context_.head && written_ < *declaredLength_) closeAfter_ = true;
    if (socket_.Failure()) closeAfter_ = true;
}

bool Response::BodyAllowed() const { return !((status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304); }

std::optional<platform::Error> Response::Refusal(uint64_t size) const {
    if (!BodyAllowed()) return platform::Error("http: request method or response status code does not allow body");
    if (declaredLength_ && size > *declaredLength_ - written_)
        return platform::Error("http: wrote more than the declared Content-Length");
    return std::nullopt;
}

bool Response::SniffsType() const {
    return BodyAllowed() && !fixed_.Has("Content-Type") && fixed_.Get("Content-Encoding").empty();
}

Response::Framing Response::ChooseFraming(bool finished) {
    fixed_.Del("Transfer-Encoding");  // the framing is ours
    if (!BodyAllowed()) {
        if (status_ != 304) fixed_.Del("Content-Length");
        return Framing::None;
    }
    if (declaredLength_) {
        if (finished && !context_.head && written_ < *declaredLength_) closeAfter_ = true;
        return Framing::Length;
    }
    if (finished) {
        if (context_.head && written_ == 0) return Framing::None;
        fixed_.Set("Content-Length", std::to_string(written_));
        return Framing::Length;
    }
    if (context_.head) return Framing::None;
    if (context_.http11) {
        fixed_.Set("Transfer-Encoding", "chunked");
        return Framing::Chunked;
    }
    closeAfter_ = true;
    return Framing::UntilClose;
}

void Response::DecideConnection() {
    bool keep = context_.keepAlive && !closeAfter_ && !HasToken(fixed_, "Connection", "close");
    if (keep && !body_.Consumed()) {
        // Two separate reasons to close (the client awaits "100 Continue", the body is too
        // large to drain); otherwise what is left of the body is drained.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        if (body_.AwaitsContinue()) keep = false;
        else if (auto remaining = body_.Remaining(); remaining && *remaining > kMaxDiscardedBody) keep = false;
        else keep = body_.Discard(kMaxDiscardedBody);
    }
    if (keep) {
        if (!context_.http11) fixed_.Set("Connection", "keep-alive");
        return;
    }
    closeAfter_ = true;
    if (!HasToken(fixed_, "Connection", "close")) {
        fixed_.Del("Connection");
        if (context_.http11) fixed_.Set("Connection", "close");
    }
}

std::string Response::HeadText() const {
    std::string unknown;
    std::string_view reason = StatusText(status_);
    if (reason.empty()) reason = unknown = "status code " + std::to_string(status_);
    auto fields = fixed_.Sorted();
    // One allocation: the status line and every field with its separators.
    size_t size = 16 + reason.size();
    for (const auto& [key, value] : fields) size += key.size() + value.size() + 4;
    std::string text;
    text.reserve(size);
    text += context_.http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    char digits[8];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, status_).ptr);
    text += ' ';
    text += reason;
    text += "\r\n";
    for (const auto& [key, value] : fields) {
        if (!IsToken(key)) continue;
        text += key;
        text += ": ";
        AppendSendable(text, value);
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

void Response::SendHead(bool finished, std::string_view more, bool moreFollows) {
    framing_ = ChooseFraming(finished);
    if (!fixed_.Has("Date")) fixed_.Add("Date", DateNow());
    bool hasBody = !buffer_.empty() || !more.empty();
    if (hasBody && SniffsType()) {
        std::string first = buffer_.substr(0, kSniffLength);
        first.append(more.substr(0, kSniffLength - first.size()));
        fixed_.Set("Content-Type", DetectContentType(first));
    }
    DecideConnection();
    headSent_ = true;
    body_.NoteHeadSent();
    std::string head = HeadText();
    if (framing_ == Framing::Chunked && hasBody) {
        std::string sizeLine = ChunkSizeLine(buffer_.size() + more.size());
        socket_.Send({head, sizeLine, buffer_, more, "\r\n"}, moreFollows);
    } else if ((framing_ == Framing::Length || framing_ == Framing::UntilClose) && !context_.head) {
        socket_.Send({head, buffer_, more}, moreFollows);
    } else {
        socket_.Send({head}, moreFollows);
    }
    buffer_.clear();
}

void Response::SendBody(std::string_view first, std::string_view second, bool last, bool moreFollows) {
    size_t size = first.size() + second.size();
    if (framing_ == Framing::Chunked) {
        if (size > 0) socket_.Send({ChunkSizeLine(size), first, second, last ? "\r\n0\r\n\r\n" : "\r\n"}, moreFollows);
        else if (last) socket_.Send({"0\r\n\r\n"}, moreFollows);
    } else if ((framing_ == Framing::Length || framing_ == Framing::UntilClose) && !context_.head && size > 0) {
        socket_.Send({first, second}, moreFollows);
    }
    buffer_.clear();
}

}  // namespace platform::http
