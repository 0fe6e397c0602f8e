// An incoming HTTP request as a handler sees it.
//
// A handler runs on a coroutine of its connection's event loop. Calls that
// wait for the client suspend it, and it may go on on another thread than it
// started on: reading Body() when no bytes are at hand, and on the
// ResponseWriter a send the socket cannot take (Write past the buffer,
// Flush, SendFile, Finish). A handler that has sent for a while is suspended
// there too, to let the loop's other connections have their turn. Context()
// instead hands the loop to another thread, for a handler about to wait where
// the loop cannot see (children, pipes, MongoDB); it keeps its thread from
// then on. Where no thread can take the loop, the context comes cancelled, so
// one request fails and the loop's other connections go on. ContextOnLoop()
// gives the same context and hands nothing on, for a handler that waits only
// where its loop can see.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.h"
#include "platform/io/io.h"
#include "platform/sync/context.h"

namespace platform::http {

struct FormResult;  // platform/http/forms/form.h

// Gives a request its context, made when first asked for: most handlers
// never look at it, and the server watches for the client going away only
// while someone can see the context.
class ContextSource {
public:
    virtual ~ContextSource() = default;
    virtual const sync::ContextPtr& Context() = 0;
    // The same context, without handing the loop on.
    virtual const sync::ContextPtr& ContextOnLoop() = 0;
};

class Request {
public:
    std::string Method;     // as received, case-sensitive
    std::string Target;     // raw request target
    std::string Path;       // percent-decoded path of the target
    std::string RawPath;    // path of the target in escaped form as received
    std::string RawQuery;   // text after the first "?", without it
    bool HasQuery = false;  // the target held a "?"
    std::string Proto;      // "HTTP/1.1"
    int ProtoMajor = 1;
    int ProtoMinor = 1;
    std::string Host;
    std::string RemoteAddr;
    Header Headers;  // first line of a repeated header is what Get gives

    // The body; the first read sends "100 Continue" when the client asked for it.
    io::Reader& Body() { return *body_; }
    // Cancelled when the client goes away and when the handler returns.
    const sync::ContextPtr& Context() const;
    // The same context, for a handler whose every wait goes through its
    // loop (the socket, sync::AwaitReadable, sync::CallOnHelperThread): the
    // loop is not handed on, and the handler stays a coroutine of its loop.
    const sync::ContextPtr& ContextOnLoop() const;
    // A shallow copy of this request carrying another context (shares the body).
    std::shared_ptr<Request> WithContext(sync::ContextPtr ctx) const;

    // Names what the request is, for the access log and metrics: a text that
    // outlives the request (a literal such as "file"). Copies share it.
    void SetKind(std::string_view kind) {
        if (kind_) *kind_ = kind;
    }
    std::string_view Kind() const { return kind_ ? *kind_ : std::string_view(); }

    // Path in escaped form, then "?" and the raw query when the target had one.
    std::string RequestURI() const;

    // Form values, defined by the forms library (platform_http_forms), which a
    // program reading forms links. Parses the form once (query, and for
    // POST/PUT/PATCH the body) and returns what could be parsed together with
    // the first error.
    const FormResult& ParseForm();
    // First value of a form field, or "".
    std::string FormValue(const std::string& name);
    // All values of a form field, in order.
    std::vector<std::string> FormValues(const std::string& name);

    // Set up by the server.
    std::shared_ptr<io::Reader> body_;
    sync::ContextPtr context_;  // when set, what Context gives in place of the source's
    std::shared_ptr<ContextSource> contextSource_;
    std::shared_ptr<FormResult> form_;
    std::shared_ptr<std::string_view> kind_;
};

}  // namespace platform::http
