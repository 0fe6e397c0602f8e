// The conditional request headers of a file download, evaluated in RFC 9110's
// order for a server that never sends entity tags.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/header.h"

namespace platform::http {

struct ConditionalHeaders {
    std::string_view ifMatch = {};
    std::string_view ifUnmodifiedSince = {};
    std::string_view ifNoneMatch = {};
    std::string_view ifModifiedSince = {};
    std::string_view range = {};
    std::string_view ifRange = {};
};

// The first value of each of those headers in a request's header, found in
// one walk over its fields; the views point into headers.
ConditionalHeaders ConditionalHeadersOf(const Header& headers);

enum class PreconditionOutcome { Proceed, PreconditionFailed, NotModified };

struct PreconditionResult {
    PreconditionOutcome outcome = PreconditionOutcome::Proceed;
    // The "Range" value to honour: empty when absent or dropped by If-Range.
    std::string_view range = {};
};

// modifiedSeconds: the file's modification time cut to whole seconds. Dates
// compare with it also at the Unix epoch, though no Last-Modified names it
// then.
PreconditionResult EvaluatePreconditions(const ConditionalHeaders& headers, int64_t modifiedSeconds);

// True when an If-Modified-Since value holds a valid date that the
// modification time is not later than.
bool NotModifiedSince(std::string_view ifModifiedSince, int64_t modifiedSeconds);

}  // namespace platform::http
