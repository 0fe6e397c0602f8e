// Media type values such as a Content-Type ("multipart/form-data;
// boundary=x") or a Content-Disposition ("form-data; name=x"): the type and
// its parameters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io/error.h"

namespace platform::http {

struct MediaType {
    std::string type;                               // lower-cased; "" when unparsable
    std::map<std::string, std::string> parameters;  // keys lower-cased, values unquoted
};

struct MediaTypeResult {
    MediaType mediaType;
    // A malformed parameter list keeps the type and drops the parameters.
    std::optional<Error> error;
};

// "type/subtype" or a bare "type" (as dispositions use), then "; key=value"
// parameters with token or quoted-string values. A trailing ";" is allowed.
MediaTypeResult ParseMediaType(std::string_view value);

}  // namespace platform::http
