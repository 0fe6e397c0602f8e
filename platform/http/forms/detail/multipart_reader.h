// Reads the parts of a multipart body (RFC 2046) from a stream one at a time,
// holding only a small window of the input, whatever the size of a part.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.h"
#include "platform/io/io.h"

namespace platform::http {

// A body over one of the allowances of multipart parsing.
inline Error MultipartTooLarge() { return Error("multipart: message too large"); }

// What the header blocks of the parts still to come may take: every header
// line costs its bytes plus headerLineOverhead from bytes, and one of
// headerLines.
struct MultipartAllowance {
    size_t bytes = 0;
    size_t headerLines = 0;
    size_t headerLineOverhead = 0;
};

class MultipartReader {
public:
    MultipartReader(io::Reader& body, std::string_view boundary);

    // Moves to the next part, passing over what is left of the current one,
    // and reads its header block, taking what it costs from allowance (too
    // little left: MultipartTooLarge). False after the closing delimiter; an
    // error for a malformed or cut body.
    Result<bool> NextPart(MultipartAllowance& allowance);
    const Header& PartHeader() const { return header_; }

    // Hands the current part's content to sink piece by piece. The first
    // error of the sink or of the body ends the reading: the reader is spent.
    Status ReadContent(const std::function<Status(std::string_view)>& sink);

private:
    enum class State { BeforeFirst, InPart, AfterDelimiter, Done };
    enum class Tail { Delimiter, Final, Other };

    // Reads more input; false at the end of the input.
    Result<bool> Fill();
    // Makes at least count bytes visible unless the input ends first.
    Status Ensure(size_t count);
    std::string_view Visible() const { return {buffer_.data() + start_, end_ - start_}; }
    void Consume(size_t count) { start_ += count; }

    Status FindFirstDelimiter();
    Status SkipLine();
    // Classifies the rest of a line that began with "--" + boundary.
    Result<Tail> ReadDelimiterTail();
    Status ReadHeaderBlock(MultipartAllowance& allowance);

    io::Reader& body_;
    std::string dashBoundary_;
    std::string newline_ = "\r\n";  // "\n" when the first delimiter line ends so
    std::vector<char> buffer_;
    size_t start_ = 0;  // buffer_[start_, end_) is read but not consumed
    size_t end_ = 0;
    bool ended_ = false;
    State state_ = State::BeforeFirst;
    Header header_;
};

}  // namespace platform::http
