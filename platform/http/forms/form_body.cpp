// Form values of request bodies: url-encoded and multipart/form-data.
#include <algorithm>
#include <array>

#include "platform/http/forms/detail/form_media_type.h"
#include "platform/http/forms/detail/multipart_reader.h"
#include "platform/http/forms/form.h"

namespace platform::http {
namespace {

FormResult Failed(Error error) { return FormResult{{}, std::move(error)}; }

FormResult ParseUrlEncodedBody(io::Reader& body) {
    // One byte past the limit tells a body at the limit from a longer one.
    std::string text;
    std::array<char, 32 * 1024> chunk;
    while (text.size() <= kMaxUrlEncodedBody) {
        size_t wanted = std::min(chunk.size(), kMaxUrlEncodedBody + 1 - text.size());
        io::IoResult result = body.Read(std::span(chunk.data(), wanted));
        text.append(chunk.data(), result.count);
        if (result.error) {
            if (result.error->Is(ErrorKind::EndOfInput)) break;
            return Failed(*result.error);
        }
    }
    if (text.size() > kMaxUrlEncodedBody) return Failed(Error("http: POST too large"));
    return ParseQuery(text);
}

// Values of the parts that are not files. File content is read past and
// dropped: nothing asks for uploaded files, so none are kept in memory or
// written to disk.
FormResult ParseMultipartBody(io::Reader& body, const std::string& boundary) {
    MultipartReader reader(body, boundary);
    FormResult result;
    // Header blocks and non-file values draw on the same bytes.
    MultipartAllowance allowance{.bytes = kMultipartOtherFields,
                                 .headerLines = kMaxMultipartHeaderLines,
                                 .headerLineOverhead = kMultipartHeaderLineOverhead};
    size_t parts = 0;
    while (true) {
        auto next = reader.NextPart(allowance);
        if (!next) return Failed(next.error());
        if (!*next) return result;
        if (++parts > kMaxMultipartParts) return Failed(MultipartTooLarge());

        MediaTypeResult disposition = ParseMediaType(reader.PartHeader().Get("Content-Disposition"));
        const auto& parameters = disposition.mediaType.parameters;
        auto name = parameters.find("name");
        if (disposition.error || disposition.mediaType.type != "form-data" || name == parameters.end() ||
            name->second.empty()) {
            continue;  // not a form field
        }
        if (parameters.contains("filename")) continue;  // a file: its content is skipped

        std::string value;
        auto collect = [&](std::string_view piece) -> Status {
            if (piece.size() > allowance.bytes) return Fail(MultipartTooLarge());
            allowance.bytes -= piece.size();
            value.append(piece);
            return {};
        };
        if (auto read = reader.ReadContent(collect); !read) return Failed(read.error());
        result.values[name->second].push_back(std::move(value));
    }
}

}  // namespace

FormResult ParseBodyForm(const std::string& method, const std::string& contentType, io::Reader& body) {
    if (method != "POST" && method != "PUT" && method != "PATCH") return {};
    // A body without a type is taken as opaque bytes.
    MediaTypeResult parsed = ParseMediaType(contentType.empty() ? "application/octet-stream" : contentType);
    const MediaType& mediaType = parsed.mediaType;
    if (mediaType.type == "application/x-www-form-urlencoded") {
        FormResult result = ParseUrlEncodedBody(body);
        if (parsed.error) result.error = parsed.error;
        return result;
    }
    if (parsed.error) return Failed(*parsed.error);
    if (mediaType.type == "multipart/form-data") {
        auto boundary = mediaType.parameters.find("boundary");
        if (boundary == mediaType.parameters.end()) {
            return Failed(Error("no multipart boundary param in Content-Type"));
        }
        return ParseMultipartBody(body, boundary->second);
    }
    return {};
}

}  // namespace platform::http
