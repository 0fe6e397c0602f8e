// The checks behind the form fuzz target, shared by the libFuzzer entry point
// and the seed-replay test. A broken invariant traps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/forms/form.h"
#include "tests/platform/http/forms/piece_reader.h"

namespace platform::http::fuzz {

// Input: one selector byte, the Content-Type up to the first newline, then
// the body (also parsed as a query). The body is read twice, whole and in
// pieces of a size picked by the selector: both readings must agree, since a
// parser of streamed input may not depend on how reads cut it.
inline void ParseForms(std::string_view input) {
    if (input.empty()) return;
    uint8_t selector = static_cast<uint8_t>(input[0]);
    input.remove_prefix(1);
    size_t newline = input.find('\n');
    std::string contentType(input.substr(0, newline));
    std::string body(newline == std::string_view::npos ? "" : input.substr(newline + 1));

    ParseQuery(body);

    static const char* const kMethods[] = {"POST", "PUT", "PATCH", "GET"};
    std::string method = kMethods[selector & 3];
    auto parse = [&](testing::PieceReader reader) { return ParseBodyForm(method, contentType, reader); };
    FormResult whole = parse(testing::PieceReader(body));
    FormResult pieces = parse(testing::PieceReader(body, {}, (selector >> 2) + 1));
    bool same = whole.values == pieces.values && whole.error.has_value() == pieces.error.has_value() &&
                (!whole.error || whole.error->text == pieces.error->text);
    if (!same) __builtin_trap();
}

}  // namespace platform::http::fuzz
