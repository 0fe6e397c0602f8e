#include "platform/http/files/detail/file_server_preconditions.h"

#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/http/date.h"

namespace platform::http {

namespace {

std::optional<int64_t> DateSeconds(std::string_view value) {
    auto date = ParseHttpDate(value);
    if (!date) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

// Length of the entity tag (W/"..." or "...") at the start of text; 0 when
// there is none.
size_t EntityTagLength(std::string_view text) {
    size_t at = text.starts_with("W/") ? 2 : 0;
    if (at >= text.size() || text[at] != '"') return 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') return i + 1;
        if (c != 0x21 && (c < 0x23 || c == 0x7F)) return 0;
    }
    return 0;
}

// Whether an If-Match or If-None-Match list holds "*". Since no entity tag is
// ever sent, "*" is the only member that can match; a malformed member ends
// the list.
bool ListHoldsStar(std::string_view list) {
    while (true) {
        size_t first = list.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) return false;
        list.remove_prefix(first);
        if (list[0] == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list[0] == '*') return true;
        size_t length = EntityTagLength(list);
        if (length == 0) return false;
        list.remove_prefix(length);
    }
}

bool ModifiedAfter(std::string_view date, int64_t modifiedSeconds, bool& comparable) {
    auto seconds = DateSeconds(date);
    comparable = seconds.has_value();
    return comparable && modifiedSeconds > *seconds;
}

}  // namespace

ConditionalHeaders ConditionalHeadersOf(const Header& headers) {
    ConditionalHeaders found;
    // Keys that are tokens, as these names are, are stored in canonical form.
    const std::pair<std::string_view, std::string_view ConditionalHeaders::*> slots[] = {
        {"If-Match", &ConditionalHeaders::ifMatch},
        {"If-Unmodified-Since", &ConditionalHeaders::ifUnmodifiedSince},
        {"If-None-Match", &ConditionalHeaders::ifNoneMatch},
        {"If-Modified-Since", &ConditionalHeaders::ifModifiedSince},
        {"Range", &ConditionalHeaders::range},
        {"If-Range", &ConditionalHeaders::ifRange},
    };
    bool seen[std::size(slots)] = {};
    for (Header::Field field : headers) {
        for (size_t i = 0; i < std::size(slots); ++i) {
            if (seen[i] || field.key != slots[i].first) continue;
            seen[i] = true;
            found.*slots[i].second = field.value;
        }
    }
    return found;
}

bool NotModifiedSince(std::string_view ifModifiedSince, int64_t modifiedSeconds) {
    bool comparable = false;
    bool modified = ModifiedAfter(ifModifiedSince, modifiedSeconds, comparable);
    return comparable && !modified;
}

PreconditionResult EvaluatePreconditions(const ConditionalHeaders& headers, int64_t modifiedSeconds) {
    bool failed = false;
    if (!headers.ifMatch.empty()) {
        failed = !ListHoldsStar(headers.ifMatch);
    } else if (!headers.ifUnmodifiedSince.empty()) {
        bool comparable = false;
        failed = ModifiedAfter(headers.ifUnmodifiedSince, modifiedSeconds, comparable);
    }
    if (failed) return {PreconditionOutcome::PreconditionFailed, {}};

    if (!headers.ifNoneMatch.empty()) {
        if (ListHoldsStar(headers.ifNoneMatch)) return {PreconditionOutcome::NotModified, {}};
    } else if (NotModifiedSince(headers.ifModifiedSince, modifiedSeconds)) {
        return {PreconditionOutcome::NotModified, {}};
    }

    std::string_view range = headers.range;
    if (!range.empty() && !headers.ifRange.empty()) {
        // An entity tag never holds; a date holds when it is the modification
        // time to the second.
        auto date = DateSeconds(headers.ifRange);
        if (!date || *date != modifiedSeconds) range = {};
    }
    return {PreconditionOutcome::Proceed, range};
}

}  // namespace platform::http
