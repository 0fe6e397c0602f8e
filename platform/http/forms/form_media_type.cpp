/*
 * Splits a media type value such as "text/html; charset=x" into a lower-cased type and a map of
 * parameters. ParseMediaType validates the part before the first semicolon with CheckType, then
 * calls ConsumeParameter on the remainder until it is used up. The consuming helpers take a
 * string_view by reference and shorten it from the front, so each starts where the last one
 * stopped.
 */
#include "platform/http/forms/detail/form_media_type.h"

#include "platform/http/token.h"

namespace platform::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// Returns an empty view and leaves text alone when the first character is not a token character;
// callers treat that as a syntax error.
std::string_view ConsumeToken(std::string_view& text) {
    size_t length = 0;
    while (length < text.size() && IsTokenChar(text[length])) ++length;
    std::string_view token = text.substr(0, length);
    text.remove_prefix(length);
    return token;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A quoted-string with its quoted-pairs resolved; nullopt when unterminated
// or holding a line break.
std::optional<std::string> ConsumeQuoted(std::string_view& text) {
    std::string value;
    // The scan starts at 1 because the caller has already seen the opening quote at text[0].
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return value;
        }
        if (c == '\r' || c == '\n') return std::nullopt;
        // The character after a backslash is taken literally, so "a\"b" gives a"b and the inner
        // quote does not end the string.
        if (c == '\\' && i + 1 < text.size()) c = text[++i];
        value.push_back(c);
    }
    return std::nullopt;
}

// One "; key=value" from the front of text.
std::optional<std::pair<std::string, std::string>> ConsumeParameter(std::string_view& text) {
    // Parsing runs on a copy and text moves only on success. ParseMediaType relies on this: after
    // a failure it still finds the semicolon at the front.
    std::string_view rest = text;
    SkipBlanks(rest);
    if (rest.empty() || rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    SkipBlanks(rest);
    std::string key = Lower(ConsumeToken(rest));
    if (key.empty()) return std::nullopt;
    SkipBlanks(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    SkipBlanks(rest);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
        auto quoted = ConsumeQuoted(rest);
        if (!quoted) return std::nullopt;
        value = std::move(*quoted);
    } else {
        value = ConsumeToken(rest);
        if (value.empty()) return std::nullopt;
    }
    text = rest;
    return std::pair{std::move(key), std::move(value)};
}

std::optional<Error> CheckType(std::string_view type) {
    if (ConsumeToken(type).empty()) return Error("mime: no media type");
    // A single token without a slash is accepted, so "form-data" passes as well as "text/html".
    if (type.empty()) return std::nullopt;
    if (type.front() != '/') return Error("mime: expected slash after first token");
    type.remove_prefix(1);
    if (ConsumeToken(type).empty()) return Error("mime: expected token after slash");
    if (!type.empty()) return Error("mime: unexpected content after media subtype");
    return std::nullopt;
}

}  // namespace

MediaTypeResult ParseMediaType(std::string_view value) {
    size_t semicolon = value.find(';');
    std::string_view base = value.substr(0, semicolon);
    SkipBlanks(base);
    while (!base.empty() && IsBlank(base.back())) base.remove_suffix(1);

    MediaTypeResult result;
    if (auto error = CheckType(base)) {
        result.error = std::move(error);
        return result;
    }
    result.mediaType.type = Lower(base);

    // The npos case is handled apart because substr(npos) would throw.
    std::string_view rest = semicolon == std::string_view::npos ? "" : value.substr(semicolon);
    std::map<std::string, std::string> parameters;
    while (true) {
        SkipBlanks(rest);
        if (rest.empty()) break;
        auto parameter = ConsumeParameter(rest);
        if (!parameter) {
            std::string_view afterSemicolon = rest.substr(1);
            SkipBlanks(afterSemicolon);
            if (rest.front() == ';' && afterSemicolon.empty()) break;  // a trailing semicolon
            // The type parsed so far stays in the result here, but without parameters, while a
            // duplicate name below returns an empty MediaType.
            result.error = Error("mime: invalid media parameter");
            return result;
        }
        // Keys arrive lower-cased, so "a=1; A=2" counts as a duplicate.
        if (!parameters.emplace(std::move(*parameter)).second) {
            return {MediaType{}, Error("mime: duplicate parameter name")};
        }
    }
    result.mediaType.parameters = std::move(parameters);
    return result;
}

}  // namespace platform::http
