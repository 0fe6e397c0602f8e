// Command-line flags: one or two dashes, "=value" or the next argument,
// booleans take a value only after "="; parsing stops at the first non-flag,
// a lone "-", or after "--". Errors and the usage listing go to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::flags {

enum class ParseOutcome { Ok, Help, Error };

class FlagSet {
public:
    // program: the name printed in "Usage of <program>:".
    explicit FlagSet(std::string program);

    // The pointed-to variables receive their defaults now and parsed values later.
    void Bool(bool* target, const std::string& name, bool defaultValue, const std::string& usage);
    void Int64(int64_t* target, const std::string& name, int64_t defaultValue, const std::string& usage);
    void String(std::string* target, const std::string& name, const std::string& defaultValue,
                const std::string& usage);
    // A string flag that takes one of choices (listed as a string flag);
    // another value is an error: "... for flag -<name>: want a or b".
    void Choice(std::string* target, const std::string& name, const std::string& defaultValue,
                std::vector<std::string> choices, const std::string& usage);

    // Parses args (without the program name). On an error writes the message
    // and the usage listing to standard error and returns Error; on -h/-help
    // writes the usage listing and returns Help. Callers exit 2 / 0.
    ParseOutcome Parse(const std::vector<std::string>& args);
    // Arguments left after parsing stopped.
    const std::vector<std::string>& Rest() const { return rest_; }

    // The usage listing ("Usage of <program>:" and one entry per flag, sorted).
    std::string Usage() const;

private:
    struct Flag;
    void Define(const std::string& name, Flag flag);  // a second definition is a programming fault

    std::string program_;
    std::map<std::string, std::shared_ptr<Flag>> flags_;
    std::vector<std::string> rest_;
};

}  // namespace platform::flags
