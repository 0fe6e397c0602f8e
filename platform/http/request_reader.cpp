#include "platform/http/request_reader.h"

#include <algorithm>
#include <cstring>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace platform::http {

namespace beast_http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

constexpr size_t kInitialBuffer = 4096;
// Body reads use a larger buffer, so an upload costs fewer receives.
constexpr size_t kBodyBuffer = 32 << 10;
// Room for a complete head of the largest size plus the bytes after it.
constexpr size_t kHeadBuffer = kMaxRequestHead + 4096;

}  // namespace

// The request parser's callbacks: the head goes into its RequestHead, body bytes
// into the buffer of the current ReadBody call; trailer fields are ignored.
class RequestReader::Parser final : public beast_http::basic_parser<true> {
public:
    Parser() {
        header_limit(static_cast<std::uint32_t>(kMaxRequestHead));
        body_limit(boost::none);
        eager(false);
    }

    // Where body bytes go until the next call; returns how many arrived.
    void SetTarget(std::span<char> target) {
        target_ = target;
        delivered_ = 0;
    }
    size_t Delivered() const { return delivered_; }
    RequestHead& Head() { return head_; }
    bool SawTransferEncoding() const { return sawTransferEncoding_; }
    bool SawCodingOtherThanChunked() const { return sawOtherCoding_; }

private:
    void on_request_impl(beast_http::verb, string_view method, string_view target, int version, error_code&) override {
        head_.method.assign(method.data(), method.size());
        head_.target.assign(target.data(), target.size());
        head_.versionMajor = version / 10;
        head_.versionMinor = version % 10;
    }

    void on_response_impl(int, string_view, int, error_code&) override {}

    void on_field_impl(beast_http::field field, string_view name, string_view value, error_code&) override {
        if (headerDone_) return;  // a trailer field
        if (field == beast_http::field::transfer_encoding) {
            sawTransferEncoding_ = true;
            for (auto coding : beast_http::token_list(value))
                if (!boost::beast::iequals(coding, "chunked")) sawOtherCoding_ = true;
        }
        head_.headers.Add(std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
    }

    void on_header_impl(error_code&) override { headerDone_ = true; }

    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}

    size_t on_body_impl(string_view body, error_code&) override { return Deliver(body); }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

    size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return Deliver(body); }

    void on_finish_impl(error_code&) override {}

    size_t Deliver(string_view body) {
        size_t count = std::min(body.size(), target_.size() - delivered_);
        std::memcpy(target_.data() + delivered_, body.data(), count);
        delivered_ += count;
        return count;
    }

    RequestHead head_;
    bool headerDone_ = false;
    bool sawTransferEncoding_ = false;
    bool sawOtherCoding_ = false;
    std::span<char> target_;
    size_t delivered_ = 0;
};

RequestReader::RequestReader(ConnectionSocket& socket) : socket_(socket) {}

RequestReader::~RequestReader() = default;

void RequestReader::Resize(size_t capacity) {
    size_t pending = end_ - begin_;
    std::unique_ptr<char[], MappedRelease> resized(MappedAllocator<char>().allocate(capacity), {capacity});
    if (pending > 0) std::memcpy(resized.get(), buffer_.get() + begin_, pending);
    buffer_ = std::move(resized);
    capacity_ = capacity;
    begin_ = 0;
    end_ = pending;
}

bool RequestReader::MakeRoom(size_t maxCapacity) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ < capacity_) return true;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        return true;
    }
    if (capacity_ >= maxCapacity) return false;
    Resize(std::min(std::max(capacity_ * 2, kInitialBuffer), maxCapacity));
    return true;
}

bool RequestReader::Fill(size_t maxCapacity) {
    if (!MakeRoom(maxCapacity)) return false;
    auto received = socket_.Receive(buffer_.get() + end_, capacity_ - end_);
    if (!received || *received == 0) return false;
    end_ += *received;
    return true;
}

void RequestReader::Keep(const char* data, size_t size) {
    if (size == 0) return;
    if (capacity_ < size) {
        buffer_.reset();
        capacity_ = 0;
        Resize(std::max(size, kInitialBuffer));
    }
    std::memcpy(buffer_.get(), data, size);
    begin_ = 0;
    end_ = size;
}

std::expected<RequestHead, HeadFailure> RequestReader::ParseHead(const char* data, size_t size, size_t& used) {
    if (!headPending_) {
        parser_ = std::make_unique<Parser>();
        headBytes_ = 0;
    }
    headPending_ = false;
    error_code ec;
    used = parser_->put(boost::asio::const_buffer(data, size), ec);
    headBytes_ += used;
    if (parser_->is_header_done()) {
        if (headBytes_ > kMaxRequestHead) return std::unexpected(HeadFailure::TooLarge);
        // A transfer coding other than a final "chunked" leaves the body's
        // end unknown; reading on would take body bytes for a next request.
        // Any other coding (gzip, ...) is not undone here, so its bytes
        // would pass for the body itself. HTTP/1.0 has no transfer codings:
        // a peer that framed the message by its Content-Length would read a
        // different body from ours.
        RequestHead& head = parser_->Head();
        bool http10 = head.versionMajor == 1 && head.versionMinor == 0;
        if (parser_->SawTransferEncoding() && (http10 || !parser_->chunked() || parser_->SawCodingOtherThanChunked()))
            return std::unexpected(HeadFailure::Malformed);
        head.keepAlive = parser_->keep_alive();
        head.hasBody = !parser_->is_done();
        return std::move(head);
    }
    if (ec == beast_http::error::header_limit) return std::unexpected(HeadFailure::TooLarge);
    if (ec && ec != beast_http::error::need_more) return std::unexpected(HeadFailure::Malformed);
    if (headBytes_ + (size - used) >= kMaxRequestHead) return std::unexpected(HeadFailure::TooLarge);
    // The parser takes the request line (and whole fields) as they arrive,
    // so it stays for the rest of the head.
    headPending_ = true;
    return std::unexpected(HeadFailure::Pending);
}

std::expected<RequestHead, HeadFailure> RequestReader::ReadHead(std::span<char> scratch) {
    bodyError_.reset();
    for (;;) {
        size_t used = 0;
        if (begin_ < end_) {
            auto head = ParseHead(buffer_.get() + begin_, end_ - begin_, used);
            Consume(used);
            if (head || head.error() != HeadFailure::Pending) return head;
            if (!MakeRoom(kHeadBuffer)) return std::unexpected(HeadFailure::TooLarge);
            auto received = socket_.ReceiveNow(buffer_.get() + end_, capacity_ - end_);
            if (!received) return std::unexpected(HeadFailure::Pending);
            if (*received == 0) return std::unexpected(HeadFailure::Closed);
            end_ += *received;
            continue;
        }
        auto received = socket_.ReceiveNow(scratch.data(), scratch.size());
        if (!received) return std::unexpected(HeadFailure::Pending);
        if (*received == 0) return std::unexpected(HeadFailure::Closed);
        auto head = ParseHead(scratch.data(), *received, used);
        Keep(scratch.data() + used, *received - used);
        if (head || head.error() != HeadFailure::Pending) return head;
    }
}

io::IoResult RequestReader::ReadBody(std::span<char> buffer) {
    if (bodyError_) return {0, bodyError_};
    if (parser_->is_done()) return {0, EndOfInput()};
    if (buffer.empty()) return {};
    if (capacity_ < kBodyBuffer) Resize(kBodyBuffer);
    parser_->SetTarget(buffer);
    for (;;) {
        if (begin_ < end_) {
            error_code ec;
            // At most a body buffer's worth at a time, which bounds a chunk line.
            size_t window = std::min(end_ - begin_, kBodyBuffer);
            size_t used = parser_->put(boost::asio::const_buffer(buffer_.get() + begin_, window), ec);
            Consume(used);
            size_t delivered = parser_->Delivered();
            if (ec && ec != beast_http::error::need_more)
                bodyError_ = platform::Error("http: malformed request body: " + ec.message());
            if (delivered > 0) return {delivered, std::nullopt};
            if (bodyError_) return {0, bodyError_};
            if (parser_->is_done()) return {0, EndOfInput()};
            if (!ec && used > 0 && begin_ < end_) continue;
        }
        if (!Fill(kBodyBuffer)) {
            bodyError_ = end_ - begin_ >= kBodyBuffer
                             ? platform::Error("http: malformed request body: chunk line or trailer too long")
                             : platform::Error("unexpected EOF", ErrorKind::UnexpectedEnd);
            return {0, bodyError_};
        }
    }
}

bool RequestReader::BodyComplete() const { return parser_ && parser_->is_done(); }

std::optional<uint64_t> RequestReader::BodyRemaining() const {
    if (!parser_ || parser_->chunked()) return std::nullopt;
    if (parser_->is_done()) return 0;
    auto remaining = parser_->content_length_remaining();
    return remaining ? std::optional<uint64_t>(*remaining) : std::nullopt;
}

void RequestReader::ReleaseMemory() {
    if (!headPending_) parser_.reset();
    if (begin_ == end_) {
        buffer_.reset();
        capacity_ = begin_ = end_ = 0;
    } else if (size_t kept = end_ - begin_; kept <= kInitialBuffer && capacity_ > kept) {
        // A head that arrives slowly holds only what has come of it; the
        // next receive grows the buffer again.
        Resize(kept);
    }
}

}  // namespace platform::http
