/*
 * Tests command line parsing through the public face of FlagSet: variables are registered by
 * pointer with a default, Parse writes the values into them, and the outcome, the remaining
 * arguments and the text on standard error are compared exactly. Most tests build a fresh
 * RepositoryFlags for each case, so no value carries over from one to the next. Standard error is
 * captured just before each parse and read right after it, since errors and help are printed
 * there.
 */
#include "platform/flags/flag_set.h"

#include <gtest/gtest.h>

namespace platform::flags {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The flags of the repository server, which fix the listing's exact bytes.
struct RepositoryFlags {
    // The set writes into these members through the pointers it is given, so they must stay where
    // they are for as long as it is used. They need no initial values, because registering a flag
    // stores its default.
    bool checksums;
    std::string dir;
    int64_t log;
    int64_t port;
    std::string regex;
    FlagSet set{"./jarvault"};

    RepositoryFlags() {
        set.Bool(&checksums, "checksums", true, "Verify md5 and sha1 checksum uploads");
        set.String(&dir, "dir", "./", "Root path for repositories");
        set.Int64(&log, "log", 2, "Log level from 0-3 (off to debug)");
        set.Int64(&port, "port", 5001, "Port to listen");
        set.String(&regex, "regex", "^[^/]+/projects/[^/]+/repositories/(maven|ivy)/[^/]+/.+$",
                   "Path verification regex");
    }
};

// The exact listing: strings are shown in quotes, numbers and booleans bare, and a boolean has no
// type word after its name. The description stands on its own line after four spaces and a tab.
const char kRepositoryUsage[] =
    "Usage of ./jarvault:\n"
    "  -checksums\n"
    "    \tVerify md5 and sha1 checksum uploads (default true)\n"
    "  -dir string\n"
    "    \tRoot path for repositories (default \"./\")\n"
    "  -log int\n"
    "    \tLog level from 0-3 (off to debug) (default 2)\n"
    "  -port int\n"
    "    \tPort to listen (default 5001)\n"
    "  -regex string\n"
    "    \tPath verification regex (default "
    "\"^[^/]+/projects/[^/]+/repositories/(maven|ivy)/[^/]+/.+$\")\n";

TEST(FlagSetTest, UsageListsFlagsSortedWithTypesAndDefaults) {
    RepositoryFlags flags;
    EXPECT_EQ(flags.set.Usage(), kRepositoryUsage);
}

TEST(FlagSetTest, UsageLeavesOutZeroDefaultsAndQuotesTexts) {
    // Left uninitialised on purpose: the checks at the end, made without any parsing, show that
    // registering alone stores the defaults.
    bool verbose;
    int64_t count;
    std::string empty, odd;
    FlagSet set("prog");
    // Registered first but listed last, which shows that the listing is sorted by name and not by
    // registration.
    set.Bool(&verbose, "v", false, "Print out version only");
    set.Int64(&count, "count", 0, "How many");
    set.String(&empty, "empty", "", "Nothing by default");
    // The default holds a quote, a backslash, a newline and a control byte, which must appear as
    // \", \\, \n and \x01 so that the listing stays on one line.
    set.String(&odd, "odd", "a\"b\\c\n\x01", "Escaped default");
    EXPECT_EQ(set.Usage(),
              "Usage of prog:\n"
              "  -count int\n    \tHow many\n"
              "  -empty string\n    \tNothing by default\n"
              "  -odd string\n    \tEscaped default (default \"a\\\"b\\\\c\\n\\x01\")\n"
              "  -v\n    \tPrint out version only\n");
    EXPECT_FALSE(verbose);
    EXPECT_EQ(count, 0);
}

TEST(FlagSetTest, ParsesValuesAndStopsWhereFlagsEnd) {
    struct Case {
        std::vector<std::string> args;
        bool checksums;
        std::string dir;
        int64_t port;
        std::vector<std::string> rest;
    };
    // One dash or two mean the same, and a value may follow "=" or be the next argument, whatever
    // it looks like: "-dir -port" sets dir to "-port". Integers may be hexadecimal, so 0x50 is 80.
    // When a flag is repeated the last value wins. Parsing ends at the first argument that is not
    // a flag; a lone "-" stays among the rest, while "--" is consumed.
    const Case cases[] = {
        {{}, true, "./", 5001, {}},
        {{"-port", "80", "-dir=/srv/repos/"}, true, "/srv/repos/", 80, {}},
        {{"--port=0x50", "--dir", "x=y"}, true, "x=y", 80, {}},
        {{"-port", "-5"}, true, "./", -5, {}},
        {{"-dir", "-port"}, true, "-port", 5001, {}},
        {{"-dir="}, true, "", 5001, {}},
        {{"-checksums=false"}, false, "./", 5001, {}},
        {{"-checksums=0", "-checksums"}, true, "./", 5001, {}},
        // A bare boolean takes no value: "false" ends the flags.
        {{"-checksums", "false", "-port", "1"}, true, "./", 5001, {"false", "-port", "1"}},
        {{"-port", "1", "extra", "-port", "2"}, true, "./", 1, {"extra", "-port", "2"}},
        {{"-", "-port", "1"}, true, "./", 5001, {"-", "-port", "1"}},
        {{"--", "-port", "1"}, true, "./", 5001, {"-port", "1"}},
        {{"-port=1", "-port=2"}, true, "./", 2, {}},
    };
    for (const Case& c : cases) {
        RepositoryFlags flags;
        CaptureStderr();
        ParseOutcome outcome = flags.set.Parse(c.args);
        std::string errors = GetCapturedStderr();
        std::string where = testing::PrintToString(c.args);
        EXPECT_EQ(outcome, ParseOutcome::Ok) << where;
        // A successful parse prints nothing.
        EXPECT_EQ(errors, "") << where;
        EXPECT_EQ(flags.checksums, c.checksums) << where;
        EXPECT_EQ(flags.dir, c.dir) << where;
        EXPECT_EQ(flags.port, c.port) << where;
        EXPECT_EQ(flags.set.Rest(), c.rest) << where;
    }
}

TEST(FlagSetTest, ReportsErrorsWithTheUsageListing) {
    // The name is reported with one dash however it was typed, and the value is quoted like a
    // default, so a tab shows as \t. Twenty nines exceed the 64-bit range, about 9.2e18, and get a
    // message of their own. An empty name or a third dash is a syntax error, not an unknown flag.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-nope"}, "flag provided but not defined: -nope"},
        {{"--nope=1"}, "flag provided but not defined: -nope"},
        {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
        {{"-port="}, "invalid value \"\" for flag -port: parse error"},
        {{"-port=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -port: value out of range"},
        {{"-log", "1\t"}, "invalid value \"1\\t\" for flag -log: parse error"},
        {{"-checksums=yes"}, "invalid boolean value \"yes\" for -checksums: parse error"},
        {{"-checksums="}, "invalid boolean value \"\" for -checksums: parse error"},
        {{"-port"}, "flag needs an argument: -port"},
        {{"-dir", "x", "--regex"}, "flag needs an argument: -regex"},
        {{"---port=1"}, "bad flag syntax: ---port=1"},
        {{"-=1"}, "bad flag syntax: -=1"},
        {{"--=x"}, "bad flag syntax: --=x"},
    };
    for (const auto& [args, message] : cases) {
        RepositoryFlags flags;
        CaptureStderr();
        ParseOutcome outcome = flags.set.Parse(args);
        EXPECT_EQ(outcome, ParseOutcome::Error) << message;
        // The message comes first, then the complete listing, and nothing else.
        EXPECT_EQ(GetCapturedStderr(), message + "\n" + kRepositoryUsage);
    }
}

TEST(FlagSetTest, AChoiceTakesOnlyItsValues) {
    // An empty expected value marks a refusal. Matching is exact, so "Server" with a capital is
    // refused, and so is an empty value.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "client"},
        {{"-metadata=server"}, "server"},
        {{"-metadata", "client"}, "client"},
        {{"-metadata", "Server"}, ""},
        {{"-metadata="}, ""},
    };
    for (const auto& [args, expected] : cases) {
        std::string metadata;
        FlagSet set("./jarvault");
        set.Choice(&metadata, "metadata", "client", {"client", "server"}, "Who keeps maven-metadata.xml");
        CaptureStderr();
        ParseOutcome outcome = set.Parse(args);
        std::string err = GetCapturedStderr();
        if (expected.empty()) {
            EXPECT_EQ(outcome, ParseOutcome::Error);
            // Takes the value out of either spelling. For "-metadata=" the text after "=" is
            // empty. For "Server" there is no "=", find gives npos, and adding 1 wraps to 0, so
            // the whole argument is used.
            EXPECT_EQ(err, "invalid value \"" + args.back().substr(args.back().find('=') + 1) +
                               "\" for flag -metadata: want client or server\n" + set.Usage());
        } else {
            EXPECT_EQ(outcome, ParseOutcome::Ok);
            EXPECT_EQ(metadata, expected);
        }
    }
}

TEST(FlagSetTest, HelpPrintsTheListingUnlessDefined) {
    // Both names work with one or two dashes, and a value attached to them changes nothing.
    for (const char* arg : {"-h", "-help", "--help", "--h", "-h=1"}) {
        RepositoryFlags flags;
        CaptureStderr();
        // Help is an outcome of its own, apart from Error, and no error message precedes the
        // listing even though valid flags surround the request.
        EXPECT_EQ(flags.set.Parse({"-port", "1", arg, "-port", "2"}), ParseOutcome::Help) << arg;
        EXPECT_EQ(GetCapturedStderr(), kRepositoryUsage) << arg;
    }

    bool help;
    FlagSet set("prog");
    // Defining a flag called help turns off the built-in meaning of that name only.
    set.Bool(&help, "help", false, "Own help flag");
    CaptureStderr();
    EXPECT_EQ(set.Parse({"-help"}), ParseOutcome::Ok);
    EXPECT_TRUE(help);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The other name still asks for help.
    CaptureStderr();
    EXPECT_EQ(set.Parse({"-h"}), ParseOutcome::Help);
    EXPECT_EQ(GetCapturedStderr(), set.Usage());
}

// In a debug build the fault ends a child process started for the check, so the set in this
// process never sees the second registration. In a release build the statement simply runs here.
// Either way the first flag is the one in force, and the checks at the end hold in both.
TEST(FlagSetTest, RedefiningAFlagIsAProgrammingFault) {
    // This style runs the test binary again for the child instead of only forking, which is more
    // robust when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool a = false, b = false;
    FlagSet set("prog");
    set.Bool(&a, "x", false, "");
    // Checked in the sanitizer builds; a release build keeps the first flag.
    EXPECT_DEBUG_DEATH(set.Bool(&b, "x", false, ""), "flag redefined");
    EXPECT_EQ(set.Parse({"-x"}), ParseOutcome::Ok);
    // Parsing "-x" reaches a, the variable registered first, and leaves b alone.
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
}

}  // namespace
}  // namespace platform::flags
