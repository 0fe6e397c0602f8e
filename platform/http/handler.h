// What serves a request, and the reason phrases of status codes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Standard reason phrase ("Not Found"); "" for unknown codes.
std::string_view StatusText(int code);

}  // namespace platform::http
