/*
 * Reads a multipart body as a stream, one part at a time, through a single buffer whose unconsumed
 * bytes lie between start_ and end_. NextPart moves to the next part and parses its header block,
 * and ReadContent hands that part's bytes to a sink. The state goes from BeforeFirst to InPart,
 * then alternates between AfterDelimiter and InPart until a closing delimiter makes it Done. Fill
 * moves the buffered bytes and may reallocate them, so a view from Visible must be fetched again
 * after each Fill.
 */
#include "platform/http/forms/detail/multipart_reader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/http/token.h"

namespace platform::http {
namespace {

constexpr size_t kReadSize = 32 * 1024;

Error UnexpectedEnd() { return Error("multipart: unexpected EOF", ErrorKind::UnexpectedEnd); }

bool IsLinearSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLinearSpace(std::string_view text) {
    while (!text.empty() && IsLinearSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsLinearSpace(text.back())) text.remove_suffix(1);
    return text;
}

// NeedMore means that the bytes at hand fit so far but do not settle the question; the caller must
// read more and ask again.
enum class Match { Yes, No, NeedMore };

// Whether data[at...] is a delimiter: prefix, then a blank or line break or
// "--". At the end of the input (ended) a bare prefix counts too, so that the
// caller reports the cut body.
Match DelimiterAt(std::string_view data, size_t at, std::string_view prefix, bool ended) {
    std::string_view rest = data.substr(at);
    if (rest.size() < prefix.size()) {
        // With prefix "--b" and only "--" at hand, the answer is open while input may follow, and
        // No once it has ended.
        return !ended && prefix.starts_with(rest) ? Match::NeedMore : Match::No;
    }
    if (!rest.starts_with(prefix)) return Match::No;
    rest.remove_prefix(prefix.size());
    if (rest.empty()) return ended ? Match::Yes : Match::NeedMore;
    char c = rest[0];
    if (IsLinearSpace(c) || c == '\r' || c == '\n') return Match::Yes;
    // For the boundary "b", the text "--bc" ends up here: a longer word that merely starts like
    // the delimiter is content.
    if (c != '-') return Match::No;
    if (rest.size() == 1) return ended ? Match::No : Match::NeedMore;
    return rest[1] == '-' ? Match::Yes : Match::No;
}

}  // namespace

MultipartReader::MultipartReader(io::Reader& body, std::string_view boundary)
    : body_(body), dashBoundary_("--" + std::string(boundary)) {}

// Returns false when the input has ended and this call added no bytes. True can still come with
// ended_ set, when the last bytes arrived together with the end.
Result<bool> MultipartReader::Fill() {
    if (ended_) return false;
    // Keep only the unconsumed bytes, at the front, and room for one read.
    if (start_ > 0) {
        std::copy(buffer_.begin() + start_, buffer_.begin() + end_, buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    // The buffer grows when the caller has left bytes unconsumed, as with a long header line, so
    // callers bound what they keep.
    if (buffer_.size() - end_ < kReadSize) buffer_.resize(end_ + kReadSize);
    io::IoResult result = body_.Read(std::span<char>(buffer_).subspan(end_));
    // The count is added before the error is examined, because a read may deliver bytes and report
    // the end at once.
    end_ += result.count;
    if (result.error) {
        if (!result.error->Is(ErrorKind::EndOfInput)) return Fail(*result.error);
        ended_ = true;
        return result.count > 0;
    }
    return true;
}

// Success does not promise count bytes: at the end of the input fewer may be visible, so callers
// still check what they got.
Status MultipartReader::Ensure(size_t count) {
    while (Visible().size() < count && !ended_) {
        if (auto filled = Fill(); !filled) return Fail(filled.error());
    }
    return {};
}

Status MultipartReader::SkipLine() {
    while (true) {
        std::string_view data = Visible();
        if (size_t newline = data.find('\n'); newline != std::string_view::npos) {
            Consume(newline + 1);
            return {};
        }
        // A line longer than the buffered data is dropped piece by piece, so skipping it needs no
        // extra memory.
        Consume(data.size());
        auto filled = Fill();
        if (!filled) return Fail(filled.error());
        if (!*filled && ended_) return {};
    }
}

// Classifies what follows a delimiter that the caller has already consumed. Delimiter also
// consumes the line break, leaving the header block next; Final and Other leave the rest of the
// line unread.
Result<MultipartReader::Tail> MultipartReader::ReadDelimiterTail() {
    auto skipLinearSpace = [this]() -> Status {
        while (true) {
            if (auto ensured = Ensure(1); !ensured) return ensured;
            std::string_view data = Visible();
            size_t blanks = 0;
            while (blanks < data.size() && IsLinearSpace(data[blanks])) ++blanks;
            Consume(blanks);
            // Blanks filling all the visible data may continue in the next read, so the loop ends
            // only at another character or at the end of the input.
            if (blanks < data.size() || data.empty()) return {};
        }
    };
    if (auto ensured = Ensure(2); !ensured) return Fail(ensured.error());
    bool final = Visible().starts_with("--");
    if (final) Consume(2);
    if (auto skipped = skipLinearSpace(); !skipped) return Fail(skipped.error());
    // Two bytes are needed to recognise "\r\n" when a read ends between them.
    if (auto ensured = Ensure(2); !ensured) return Fail(ensured.error());
    std::string_view rest = Visible();
    if (final) {
        bool lineEnds = rest.empty() || rest.starts_with("\n") || rest.starts_with("\r\n");
        return lineEnds ? Tail::Final : Tail::Other;
    }
    if (rest.empty()) return Fail(UnexpectedEnd());
    if (state_ == State::BeforeFirst) {
        // The first delimiter line sets the line break of the whole body.
        if (rest.starts_with("\r\n")) newline_ = "\r\n";
        else if (rest.starts_with("\n")) newline_ = "\n";
        else return Tail::Other;
    } else if (!rest.starts_with(newline_)) {
        return Tail::Other;
    }
    Consume(newline_.size());
    return Tail::Delimiter;
}

Status MultipartReader::FindFirstDelimiter() {
    // Lines before the first delimiter line are a preamble and are skipped.
    while (true) {
        if (auto ensured = Ensure(dashBoundary_.size()); !ensured) return ensured;
        if (Visible().starts_with(dashBoundary_)) {
            Consume(dashBoundary_.size());
            auto tail = ReadDelimiterTail();
            if (!tail) return Fail(tail.error());
            // A closing delimiter that comes first means a body with no parts, and NextPart then
            // returns false.
            if (*tail == Tail::Final) state_ = State::Done;
            // For Other, such as "--bx" with boundary "b", control falls through to SkipLine,
            // which drops the remainder as preamble.
            if (*tail != Tail::Other) return {};
        }
        if (Visible().empty() && ended_) return Fail("multipart: NextPart: EOF");
        if (auto skipped = SkipLine(); !skipped) return skipped;
    }
}

Status MultipartReader::ReadHeaderBlock(MultipartAllowance& allowance) {
    // A field goes into the header once the next line shows that it is not
    // folded further, so every line is kept once.
    Header header;
    std::string key, value;
    bool pending = false;
    // Costs are charged to a copy and written back on success. Passing the same allowance for
    // successive parts therefore gives them one shared budget.
    MultipartAllowance left = allowance;
    while (true) {
        std::string_view data = Visible();
        size_t newline = data.find('\n');
        if (newline == std::string_view::npos) {
            // An unfinished line already over the budget fails here, before more of it is
            // buffered.
            if (data.size() > left.bytes) return Fail(MultipartTooLarge());
            if (ended_) return Fail(UnexpectedEnd());
            if (auto filled = Fill(); !filled) return Fail(filled.error());
            continue;
        }
        std::string_view line = data.substr(0, newline);
        if (line.ends_with('\r')) line.remove_suffix(1);
        bool blank = line.empty();
        // "A: b\r\n" costs its 6 bytes plus the overhead. The blank line ending the block costs
        // only its own bytes and uses up no header line.
        size_t cost = newline + 1 + (blank ? 0 : left.headerLineOverhead);
        if (cost > left.bytes || (!blank && left.headerLines == 0)) return Fail(MultipartTooLarge());
        left.bytes -= cost;
        if (!blank) --left.headerLines;
        // The view in line is still used below, so nothing that moves the buffer, such as Fill,
        // may come before its last use.
        Consume(newline + 1);
        if (blank) break;

        if (IsLinearSpace(line[0])) {  // a folded continuation of the previous field
            if (!pending) return Fail("multipart: malformed MIME header initial line");
            // The fold collapses to one space: "A: b" followed by "   c" gives the value "b c".
            value.append(" ").append(TrimLinearSpace(line));
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
            return Fail("multipart: malformed MIME header line");
        }
        if (pending) header.Add(key, std::move(value));
        key.assign(line.substr(0, colon));
        value.assign(TrimLinearSpace(line.substr(colon + 1)));
        pending = true;
    }
    if (pending) header.Add(key, std::move(value));
    header_ = std::move(header);
    allowance = left;
    return {};
}

Result<bool> MultipartReader::NextPart(MultipartAllowance& allowance) {
    // Content the caller did not read is drained first, so parts can be skipped by calling
    // NextPart again.
    if (state_ == State::InPart) {
        auto skipped = ReadContent([](std::string_view) -> Status { return {}; });
        if (!skipped) return Fail(skipped.error());
    }
    if (state_ == State::BeforeFirst) {
        if (auto found = FindFirstDelimiter(); !found) return Fail(found.error());
    } else if (state_ == State::AfterDelimiter) {
        auto tail = ReadDelimiterTail();
        if (!tail) return Fail(tail.error());
        if (*tail == Tail::Other) return Fail("multipart: expecting a new part");
        if (*tail == Tail::Final) state_ = State::Done;
    }
    if (state_ == State::Done) return false;
    if (auto read = ReadHeaderBlock(allowance); !read) return Fail(read.error());
    // Set only after the header block parsed, so ReadContent delivers nothing for a part whose
    // header failed.
    state_ = State::InPart;
    return true;
}

// Outside a part this succeeds without calling the sink. The sink's views last only for the call,
// and its error stops the reading with the state still InPart.
Status MultipartReader::ReadContent(const std::function<Status(std::string_view)>& sink) {
    if (state_ != State::InPart) return {};
    // The content ends at a line break followed by the delimiter, or at once
    // when the delimiter follows the header block directly.
    const std::string terminator = newline_ + dashBoundary_;
    bool atStart = true;
    auto deliver = [&](size_t count) -> Status {
        if (count == 0) return {};
        Status taken = sink(Visible().substr(0, count));
        Consume(count);
        return taken;
    };
    while (true) {
        std::string_view data = Visible();
        if (atStart) {
            Match match = DelimiterAt(data, 0, dashBoundary_, ended_);
            if (match == Match::Yes) {
                Consume(dashBoundary_.size());
                state_ = State::AfterDelimiter;
                return {};
            }
            // Once the first bytes are known not to be a delimiter, this check is over for good;
            // while it is undecided, nothing is delivered.
            atStart = match == Match::NeedMore;
        }
        size_t found = atStart ? std::string_view::npos : data.find(terminator);
        bool needMore = true;
        size_t deliverable;
        if (found != std::string_view::npos) {
            Match match = DelimiterAt(data, found, terminator, ended_);
            if (match == Match::Yes) {
                if (auto taken = deliver(found); !taken) return taken;
                Consume(terminator.size());
                state_ = State::AfterDelimiter;
                return {};
            }
            needMore = match == Match::NeedMore;
            // On a lookalike such as "\r\n--bx", one byte of it is delivered too, so the next
            // search starts past it. An undecided match stays whole at the front of the buffer.
            deliverable = needMore ? found : found + 1;
        } else {
            if (ended_) return Fail(UnexpectedEnd());
            // The tail may be the start of a terminator cut by the read.
            size_t kept = atStart ? data.size() : std::min(data.size(), terminator.size() - 1);
            // With the 5-byte terminator "\r\n--b" and 100 bytes visible, 96 are delivered and 4
            // wait for the next read.
            deliverable = data.size() - kept;
        }
        if (auto taken = deliver(deliverable); !taken) return taken;
        if (needMore) {
            if (auto filled = Fill(); !filled) return Fail(filled.error());
        }
    }
}

}  // namespace platform::http
