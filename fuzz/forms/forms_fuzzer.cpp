// Fuzz target for form parsing: queries, url-encoded and multipart bodies.
// Input layout: one selector byte, the Content-Type up to the first newline,
// then the body (also parsed as a query). The body is read twice, whole and
// in pieces of a size picked by the selector: both readings must agree,
// since a parser of streamed input may not depend on how reads cut it.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/form.h"
#include "tests/platform/form/piece_reader.h"

using platform::http::FormResult;
using platform::http::testing::PieceReader;

namespace {

FormResult ParseBody(const std::string& method, const std::string& contentType, PieceReader reader) {
    platform::http::TempFiles tempFiles;
    return platform::http::ParseBodyForm(method, contentType, reader, tempFiles);
}

bool Same(const FormResult& a, const FormResult& b) {
    return a.values == b.values && a.error.has_value() == b.error.has_value() &&
           (!a.error || a.error->text == b.error->text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    uint8_t selector = data[0];
    size_t newline = input.find('\n');
    std::string contentType(input.substr(0, newline));
    std::string body(newline == std::string_view::npos ? "" : input.substr(newline + 1));

    platform::http::ParseQuery(body);

    static const char* const kMethods[] = {"POST", "PUT", "PATCH", "GET"};
    std::string method = kMethods[selector & 3];
    size_t pieceSize = (selector >> 2) + 1;
    FormResult whole = ParseBody(method, contentType, PieceReader(body));
    FormResult pieces = ParseBody(method, contentType, PieceReader(body, {}, pieceSize));
    if (!Same(whole, pieces)) __builtin_trap();
    return 0;
}
