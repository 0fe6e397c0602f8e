// Expansion of the printf-style formats of the repository log: %s and %v give
// a value's text, %d an integer, %q a double-quoted escaped text, %% a percent.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/io/error.h"

namespace re2 {
class RE2;
}

namespace jarvault {

// One argument of a format, held as the text that %s, %v and %d print.
class LogValue {
public:
    LogValue(std::string_view text) : text_(text) {}
    LogValue(const std::string& text) : text_(text) {}
    LogValue(const char* text) : text_(text) {}
    LogValue(bool value) : text_(value ? "true" : "false") {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    LogValue(Integer value) : text_(std::to_string(value)) {}
    LogValue(const platform::Error& error) : text_(error.text) {}
    // A compiled expression prints as its source text.
    LogValue(const re2::RE2& expression);

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// True when text can stand between back quotes as it is: no back quote, no
// control byte other than tab, valid UTF-8 without a byte order mark.
bool CanBackquote(std::string_view text);

// Replaces each placeholder of format with the next value, its control
// characters escaped; a placeholder without a value prints as
// "%!<verb>(MISSING)".
std::string ExpandFormat(std::string_view format, std::initializer_list<LogValue> values);

}  // namespace jarvault
