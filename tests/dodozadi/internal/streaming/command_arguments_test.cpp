// Where the window options go in a streamed command's arguments.
#include <gtest/gtest.h>

#include "dodozadi/internal/streaming/command_stream.h"

namespace dodozadi::streaming {
namespace {

TEST(CommandArgumentsTest, PutsTheWindowAfterTheFirstArgument) {
    using Arguments = std::vector<std::string>;
    struct Case {
        Arguments command;
        std::optional<Range> range;
        Arguments arguments;
    };
    const std::vector<Case> cases = {
        {{"vx", "print", "//depot/a.bin"}, {}, {"print", "//depot/a.bin"}},
        {{"vx", "print", "//depot/a.bin"},
         Range{100, 50},
         {"print", "--offset", "100", "--size", "50", "//depot/a.bin"}},
        {{"vx", "print"}, Range{0, 0}, {"print", "--offset", "0", "--size", "0"}},
        {{"vx", "print", "a", "b"}, Range{-3, 9}, {"print", "--offset", "-3", "--size", "9", "a", "b"}},
        // A lone program name gets the options right after it.
        {{"cat-window"}, Range{7, 1}, {"--offset", "7", "--size", "1"}},
        {{"cat-window"}, {}, {}},
        {{""}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commandArguments(c.command, c.range), c.arguments);
    }
}

}  // namespace
}  // namespace dodozadi::streaming
