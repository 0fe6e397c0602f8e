// Query and url-encoded form parsing.
#include <algorithm>

#include "platform/http/forms/form.h"
#include "platform/io/digit.h"
#include "platform/log/quote.h"

namespace platform::http {
namespace {

// Folds values of 16 and above into -1, so callers need only test for >= 0.
int HexValue(char c) {
    int value = io::DigitValue(c);
    return value < 16 ? value : -1;
}

// Decodes "+" to a space and "%XX" to its byte.
Result<std::string> Unescape(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c != '%') {
            decoded.push_back(c);
        } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "%41" becomes 4 * 16 + 1 = 65, the letter A.
            decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            // substr stops at the end of the text, so a cut escape such as "%4" is quoted as it
            // stands.
            return Fail("invalid URL escape " + log::Quote(text.substr(i, 3)));
        }
    }
    return decoded;
}

}  // namespace

// A malformed pair is dropped and parsing goes on, so the result can hold both values and an
// error; the first error is the one kept.
FormResult ParseQuery(std::string_view query) {
    FormResult result;
    // Checked before anything is decoded or stored. Empty pairs count too, since only the
    // ampersands are counted.
    if (static_cast<size_t>(std::count(query.begin(), query.end(), '&')) >= kMaxFormAmpersands) {
        result.error = Error("number of URL query parameters exceeded limit");
        return result;
    }
    auto keepFirst = [&](Error error) {
        if (!result.error) result.error = std::move(error);
    };
    while (!query.empty()) {
        size_t ampersand = query.find('&');
        std::string_view pair = query.substr(0, ampersand);
        // The query advances before any continue below, so every pass makes progress.
        query.remove_prefix(ampersand == std::string_view::npos ? query.size() : ampersand + 1);
        // This looks at the raw text, so an escaped semicolon, "%3B", is accepted.
        if (pair.find(';') != std::string_view::npos) {
            keepFirst(Error("invalid semicolon separator in query"));
            continue;
        }
        if (pair.empty()) continue;
        // Only the first equals sign splits: "a=b=c" gives name a and value "b=c", and a bare "a"
        // gives an empty value.
        size_t equals = pair.find('=');
        auto name = Unescape(pair.substr(0, equals));
        if (!name) {
            keepFirst(name.error());
            continue;
        }
        auto value = Unescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
        if (!value) {
            keepFirst(value.error());
            continue;
        }
        result.values[*name].push_back(std::move(*value));
    }
    return result;
}

}  // namespace platform::http
