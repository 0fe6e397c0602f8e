/*
 * Turns a format and its values into one log line, and tests whether a text can be shown between
 * back quotes. ExpandFormat walks the format once and copies values straight to the output, so a
 * percent sign inside a value is not expanded again.
 */
#include "jarvault/log_format.h"

#include <re2/re2.h>

#include "platform/log/quote.h"

namespace jarvault {

LogValue::LogValue(const re2::RE2& expression) : text_(expression.pattern()) {}

bool CanBackquote(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t rune = 0;
            size_t length = platform::log::DecodeRune(text.substr(i), rune);
            // A length of zero marks a malformed sequence.
            if (length == 0 || rune == 0xFEFF) return false;
            i += length;
            continue;
        }
        if (c == '`' || c == 0x7F || (c < 0x20 && c != '\t')) return false;
        ++i;
    }
    return true;
}

std::string ExpandFormat(std::string_view format, std::initializer_list<LogValue> values) {
    std::string out;
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign that ends the format has no verb and is copied as it is.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next == values.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        // Values are used up in order, and surplus ones are ignored. Verbs other than q print
        // alike.
        const std::string& text = (next++)->Text();
        // Values may come from a request: none may break the entry's line.
        if (verb == 'q') out += platform::log::Quote(text);
        else platform::log::AppendEscapingControls(out, text);
    }
    return out;
}

}  // namespace jarvault
