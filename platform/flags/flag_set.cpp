/*
 * Keeps each flag as a name with a closure that converts text and writes the caller's variable,
 * and runs those closures over an argument list. Flags must be defined before Parse, and their
 * variables must outlive it, since the closures hold plain pointers. Parse works from left to
 * right, so a repeated flag keeps its last value and values set before an error stay set. Usage is
 * built from the same map, which puts the listing in name order.
 */
#include "platform/flags/flag_set.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/flags/int_literal.h"
#include "platform/log/quote.h"

namespace platform::flags {

// Kind decides whether Parse needs a value and which type word Usage prints; converting and
// checking are left to set.
struct FlagSet::Flag {
    enum class Kind { Bool, Int64, String };
    Kind kind;
    std::string usage;
    std::string defaultText;  // the default as the usage listing shows it
    // True for false, 0 and the empty string, whose default the listing leaves out.
    bool defaultIsZero;
    // Stores a value; on refusal returns the reason ("parse error", ...).
    std::function<std::optional<std::string>(const std::string&)> set;
};

namespace {

// Only these exact spellings count: "tRUE" or "yes" gives nothing, which the caller reports as a
// parse error.
std::optional<bool> ParseBool(const std::string& text) {
    for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == word) return true;
    }
    for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == word) return false;
    }
    return std::nullopt;
}

// write may take only part of the text, so the rest is sent again; an interrupted call is
// repeated, and any other failure drops what is left.
void WriteStandardError(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

void FlagSet::Bool(bool* target, const std::string& name, bool defaultValue, const std::string& usage) {
    *target = defaultValue;
    auto set = [target](const std::string& text) -> std::optional<std::string> {
        std::optional<bool> value = ParseBool(text);
        // A refused text leaves the target as it was.
        if (!value) return "parse error";
        *target = *value;
        return std::nullopt;
    };
    std::string text = defaultValue ? "true" : "false";
    Define(name, Flag{Flag::Kind::Bool, usage, text, !defaultValue, set});
}

void FlagSet::Int64(int64_t* target, const std::string& name, int64_t defaultValue, const std::string& usage) {
    *target = defaultValue;
    auto set = [target](const std::string& text) -> std::optional<std::string> {
        auto value = ParseIntLiteral(text);
        if (!value) return value.error() == IntLiteralError::Syntax ? "parse error" : "value out of range";
        *target = *value;
        return std::nullopt;
    };
    Define(name, Flag{Flag::Kind::Int64, usage, std::to_string(defaultValue), defaultValue == 0, set});
}

void FlagSet::String(std::string* target, const std::string& name, const std::string& defaultValue,
                     const std::string& usage) {
    *target = defaultValue;
    auto set = [target](const std::string& text) -> std::optional<std::string> {
        *target = text;
        return std::nullopt;
    };
    Define(name, Flag{Flag::Kind::String, usage, log::Quote(defaultValue), defaultValue.empty(), set});
}

void FlagSet::Choice(std::string* target, const std::string& name, const std::string& defaultValue,
                     std::vector<std::string> choices, const std::string& usage) {
    *target = defaultValue;
    auto set = [target, choices = std::move(choices)](const std::string& text) -> std::optional<std::string> {
        // Compared exactly, including case. The default is not checked against the choices.
        if (std::find(choices.begin(), choices.end(), text) == choices.end()) {
            // Choices a, b and c read "want a, b or c".
            std::string want = "want ";
            for (size_t i = 0; i < choices.size(); ++i)
                want += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
            return want;
        }
        *target = text;
        return std::nullopt;
    };
    Define(name, Flag{Flag::Kind::String, usage, log::Quote(defaultValue), defaultValue.empty(), set});
}

void FlagSet::Define(const std::string& name, Flag flag) {
    // A flag defined twice is a fault of the program; the first one stays.
    [[maybe_unused]] bool defined = flags_.emplace(name, std::make_shared<Flag>(std::move(flag))).second;
    assert(defined && "flag redefined");
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
    // rest_ is filled only when parsing succeeds, so after an error or a help request it is empty.
    rest_.clear();
    auto fail = [this](const std::string& message) {
        WriteStandardError(message + "\n" + Usage());
        return ParseOutcome::Error;
    };
    size_t next = 0;
    while (next < args.size()) {
        const std::string& arg = args[next];
        if (arg.size() < 2 || arg[0] != '-') break;  // a non-flag or a lone "-"
        size_t dashes = arg[1] == '-' ? 2 : 1;
        // The "--" itself is consumed and does not appear in rest_, unlike a lone "-", which does.
        if (arg == "--") {
            ++next;
            break;
        }
        std::string name = arg.substr(dashes);
        // Refuses "---x", "-=x" and "--=x", which have no usable name.
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
        ++next;

        std::optional<std::string> value;
        // Only the first "=" splits: "-name=a=b" gives the value "a=b". "-name=" gives an empty
        // value, which is not the same as none.
        if (size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        auto found = flags_.find(name);
        if (found == flags_.end()) {
            // Reached only when the program has not defined a flag of that name itself, so its own
            // "h" or "help" takes precedence.
            if (name == "h" || name == "help") {
                WriteStandardError(Usage());
                return ParseOutcome::Help;
            }
            return fail("flag provided but not defined: -" + name);
        }
        const Flag& flag = *found->second;
        if (flag.kind == Flag::Kind::Bool) {
            // A boolean takes a value only when it is joined by "=".
            if (auto reason = flag.set(value.value_or("true"))) {
                // A bare flag stands for "true", which parses, so a refusal means that "="
                // supplied a value and value can be dereferenced.
                return fail("invalid boolean value " + log::Quote(*value) + " for -" + name + ": " + *reason);
            }
            continue;
        }
        if (!value) {
            if (next == args.size()) return fail("flag needs an argument: -" + name);
            // The next argument is taken whatever it looks like, so "-n -5" gives -5 to n, and
            // even "--" would be used as a value.
            value = args[next++];
        }
        if (auto reason = flag.set(*value)) {
            return fail("invalid value " + log::Quote(*value) + " for flag -" + name + ": " + *reason);
        }
    }
    rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return ParseOutcome::Ok;
}

std::string FlagSet::Usage() const {
    std::string listing = "Usage of " + program_ + ":\n";
    for (const auto& [name, flag] : flags_) {
        listing += "  -" + name;
        if (flag->kind == Flag::Kind::Int64) listing += " int";
        if (flag->kind == Flag::Kind::String) listing += " string";
        listing += "\n    \t" + flag->usage;
        // A string default was quoted when the flag was defined, so its text is shown as stored.
        if (!flag->defaultIsZero) listing += " (default " + flag->defaultText + ")";
        listing += "\n";
    }
    return listing;
}

}  // namespace platform::flags
