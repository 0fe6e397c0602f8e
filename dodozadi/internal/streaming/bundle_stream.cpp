// Bundle streaming is not part of this build yet: both bundle kinds are
// logged as an internal server error and answered with what is already set.
#include "dodozadi/internal/streaming/request_handler.h"

namespace dodozadi::streaming {
namespace {

const platform::Error kBundlesUnavailable("bundles are not available in this build");

}  // namespace

void RequestHandler::streamAssetBundle(ResponseWriter&, Request& r, const std::string&) {
    InternalServerErrorResponse(r, kBundlesUnavailable);
}

void RequestHandler::streamFileReviewAssetBundle(ResponseWriter&, Request& r, const std::string&) {
    InternalServerErrorResponse(r, kBundlesUnavailable);
}

}  // namespace dodozadi::streaming
