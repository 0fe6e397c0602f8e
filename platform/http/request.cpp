#include "platform/http/request.h"

namespace platform::http {

const sync::ContextPtr& Request::Context() const {
    if (!contextSource_) return context_;
    // A copy made by WithContext carries a context derived from the source's,
    // which is made and watched all the same.
    const sync::ContextPtr& made = contextSource_->Context();
    return context_ ? context_ : made;
}

const sync::ContextPtr& Request::ContextOnLoop() const {
    if (!contextSource_) return context_;
    const sync::ContextPtr& made = contextSource_->ContextOnLoop();
    return context_ ? context_ : made;
}

std::shared_ptr<Request> Request::WithContext(sync::ContextPtr ctx) const {
    auto copy = std::make_shared<Request>(*this);
    copy->context_ = std::move(ctx);
    return copy;
}

std::string Request::RequestURI() const { return HasQuery ? RawPath + "?" + RawQuery : RawPath; }

}  // namespace platform::http
