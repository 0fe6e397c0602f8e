// The command line, the start lines, the log levels and listening failures.
#include <regex>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::ChildProcess;

// The listing below its heading line, compared byte for byte with the program's output: a new
// flag, default or help text has to be entered here too, in alphabetical place.
const std::string kUsageBody =
    "  -access-log string\n"
    "    \tFile to append a JSON line per finished request to (- for standard output; none when empty)\n"
    "  -checksums\n"
    "    \tVerify md5 and sha1 checksum uploads (default true)\n"
    "  -dir string\n"
    "    \tRoot path for repositories (default \"./\")\n"
    "  -immutable\n"
    "    \tRefuse to replace stored release artifacts with other content\n"
    "  -lock-dir string\n"
    "    \tDirectory of artifact lock files shared with every jarvault serving the same root (none: this process "
    "alone)\n"
    "  -log int\n"
    "    \tLog level from 0-3 (off to debug) (default 2)\n"
    "  -metadata string\n"
    "    \tWho keeps maven-metadata.xml: client (stored as uploaded) or server (derived from the stored files) "
    "(default \"client\")\n"
    "  -metrics-port int\n"
    "    \tPort on 127.0.0.1 to serve Prometheus metrics at /metrics (0: none)\n"
    "  -port int\n"
    "    \tPort to listen (default 5001)\n"
    "  -regex string\n"
    "    \tPath verification regex (default \"^[^/]+/projects/[^/]+/repositories/(maven|ivy)/[^/]+/.+$\")\n";

// One command line and how the program must end on it.
struct FlagCase {
    std::vector<std::string> args;
    int exitCode;
    std::string stderrStart;  // the message before the usage listing
    // Whether the usage listing must close the output.
    bool usage;
};

TEST(ProgramEntryTest, FlagFailuresAndHelp) {
    const std::string usage = "Usage of " + ProgramPath() + ":\n" + kUsageBody;
    // Asking for help exits with 0 and prints the listing alone; a bad flag exits with 2 and puts
    // its message first. A pattern that does not compile prints no listing. Its text stands in
    // backquotes where possible, but the last pattern holds a backquote and a newline, so it is
    // quoted with escapes instead.
    const FlagCase cases[] = {
        {{"-h"}, 0, "", true},
        {{"--help"}, 0, "", true},
        {{"-nope"}, 2, "flag provided but not defined: -nope\n", true},
        {{"-port", "x"}, 2, "invalid value \"x\" for flag -port: ", true},
        {{"-log=1e3"}, 2, "invalid value \"1e3\" for flag -log: ", true},
        {{"-checksums=maybe"}, 2, "invalid boolean value \"maybe\" for -checksums: ", true},
        {{"-immutable=yes"}, 2, "invalid boolean value \"yes\" for -immutable: ", true},
        {{"-metadata", "both"}, 2, "invalid value \"both\" for flag -metadata: want client or server\n", true},
        {{"-port"}, 2, "flag needs an argument: -port\n", true},
        {{"---port=1"}, 2, "bad flag syntax: ---port=1\n", true},
        {{"-=x"}, 2, "bad flag syntax: -=x\n", true},
        {{"-regex", "a(b"}, 2, "panic: regexp: Compile(`a(b`): ", false},
        {{"-regex", "a`(\n"}, 2, "panic: regexp: Compile(\"a`(\\n\"): ", false},
    };
    for (const FlagCase& c : cases) {
        std::vector<std::string> argv = {ProgramPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess process(argv);
        // Waiting for the exit first means that the error output read next is complete.
        EXPECT_EQ(process.Wait().code, c.exitCode) << c.args[0];
        std::string err = process.Stderr();
        // Only the start is compared, since some messages go on with a reason that is not fixed
        // here.
        EXPECT_TRUE(err.starts_with(c.stderrStart)) << err;
        if (c.usage) {
            EXPECT_TRUE(err.ends_with(usage)) << err;
        }
        // The start expected for help is empty and would match whatever came first, so the whole
        // output is compared.
        if (c.usage && c.exitCode == 0) {
            EXPECT_EQ(err, usage);
        }
        EXPECT_EQ(err.find("Serving"), std::string::npos) << err;
    }

    // A lock directory that cannot be made stops the start before it serves.
    ChildProcess unlockable({ProgramPath(), "-lock-dir", "/nonexistent/locks"});
    // The command line itself was valid, so the exit code is 1 and not the 2 of a flag failure.
    EXPECT_EQ(unlockable.Wait().code, 1);
    std::string err = unlockable.Stderr();
    EXPECT_TRUE(err.ends_with(" mkdir /nonexistent/locks: no such file or directory\n")) << err;
    EXPECT_EQ(err.find("Serving"), std::string::npos) << err;
}

TEST(ProgramEntryTest, StartLinesShowTheSettingsAsGiven) {
    int port = kzr::test::FreePort();
    // A boolean flag takes its value only after an equals sign. Here -checksums means true, the
    // separate word false ends the flags, and the second -port is never read; the expected lines
    // therefore show true and the first port.
    ChildProcess process({ProgramPath(), "-port", std::to_string(port), "-dir", "/srv/repos/", "-log", "0",
                          "-checksums", "false", "-port", "1"});
    ASSERT_TRUE(process.WaitForOutput("Log level:"));
    ASSERT_TRUE(kzr::test::WaitForListening(port));
    const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
    // The start lines must appear even at log level 0, and the directory is shown as typed, with
    // its trailing slash.
    std::regex expected(
        stamp + R"(Serving v\.0\.0\.4 pid\()" + std::to_string(process.Pid()) + R"(\) on localhost:)" +
        std::to_string(port) + "\n" + stamp +
        R"(Repositories root: /srv/repos/, validation: \^\[\^/\]\+/projects/\[\^/\]\+/repositories/\(maven\|ivy\)/\[\^/\]\+/\.\+\$)"
        "\n" +
        stamp + "Log level: 0, Checksums: true\n");
    EXPECT_TRUE(std::regex_match(process.Stderr(), expected)) << process.Stderr();
}

TEST(ProgramEntryTest, AttachedFalseTurnsCheckingOffAndPortZeroIsKept) {
    // The -1 after -log is taken as its value, not as another flag. The start line must repeat the
    // 0 given as port.
    ChildProcess process({ProgramPath(), "-port=0", "-checksums=false", "-log", "-1"});
    ASSERT_TRUE(process.WaitForOutput("Log level: -1, Checksums: false\n"));
    EXPECT_NE(process.Stderr().find(" on localhost:0\n"), std::string::npos);
}

TEST(ProgramEntryTest, LevelsFilterTheLabels) {
    // Levels outside 0 to 3 act like the nearest end: -1 logs as little as 0, and 7 as much as 3.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"-1", {}},
        {"0", {}},
        {"1", {"[ERROR]"}},
        {"2", {"[ERROR]", "[INFO]"}},
        {"3", {"[ERROR]", "[INFO]", "[DEBUG]"}},
        {"7", {"[ERROR]", "[INFO]", "[DEBUG]"}},
    };
    for (const auto& [level, labels] : cases) {
        JarvaultServer server({"-log", level});
        // Between them, these two requests must produce all three labels at level 3.
        EXPECT_EQ(server.Send("PUT", "/org/projects/p/repositories/ivy/r/a.jar", {}, "x").status, 201);
        EXPECT_EQ(server.Send("GET", "/invalid").status, 400);
        std::string log = server.Log();
        for (const std::string label : {"[ERROR]", "[INFO]", "[DEBUG]"}) {
            bool wanted = std::find(labels.begin(), labels.end(), label) != labels.end();
            // Checks absence as well as presence, so a label that leaks through at too low a level
            // fails too.
            EXPECT_EQ(log.find(label) != std::string::npos, wanted) << level << " " << label << "\n" << log;
        }
    }
}

TEST(ProgramEntryTest, SecondInstanceOnTheSamePortExitsWithOneLine) {
    JarvaultServer first;
    ChildProcess second({ProgramPath(), "-port", std::to_string(first.Port())});
    EXPECT_EQ(second.Wait().code, 1);
    std::string err = second.Stderr();
    // The second instance prints its start lines before it fails to listen, so the error is looked
    // for after the last of them.
    size_t afterStart = err.find("Checksums: true\n");
    ASSERT_NE(afterStart, std::string::npos) << err;
    std::string rest = err.substr(afterStart + std::string("Checksums: true\n").size());
    // What remains must be a single line that names both the port and the reason.
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << err;
    EXPECT_NE(rest.find(std::to_string(first.Port())), std::string::npos) << err;
    EXPECT_NE(rest.find("address already in use"), std::string::npos) << err;
}

TEST(ProgramEntryTest, AccessLogNamesUploadsDownloadsAndDeletes) {
    kzr::test::ScopedTempDir logDir;
    std::string logPath = logDir.File("access.log");
    JarvaultServer server({"-access-log", logPath});
    const std::string artifact = kRepo + "/a/1/a-1.jar";
    EXPECT_EQ(server.Send("PUT", artifact, {}, "jar").status, 201);
    // The query is sent to show that the logged path leaves it out.
    EXPECT_EQ(server.Send("GET", artifact + "?x=1").status, 200);
    EXPECT_EQ(server.Send("DELETE", artifact).status, 200);
    EXPECT_EQ(server.Send("GET", "/invalid").status, 400);

    std::string text = kzr::test::ReadFile(logPath);
    // Fragments in the order they must appear; what lies between them, such as times, is not
    // compared. The upload receives 3 bytes and the download sends 3, the length of the body jar.
    const std::string expected[] = {
        R"("method":"PUT","path":")" + artifact + R"(","status":201,"bytes_sent":0,"bytes_received":3,)",
        R"("kind":"upload"})",
        R"("method":"GET","path":")" + artifact + R"(","status":200,"bytes_sent":3,"bytes_received":0,)",
        R"("kind":"download"})",
        R"("method":"DELETE","path":")" + artifact + R"(","status":200,)",
        R"("kind":"delete"})",
        R"("path":"/invalid","status":400,)",
    };
    size_t at = 0;
    for (const auto& part : expected) {
        // Each search starts where the previous fragment was found, so the right fragments in the
        // wrong order fail.
        at = text.find(part, at);
        ASSERT_NE(at, std::string::npos) << part << "\n" << text;
    }
    // One line for each of the four requests, the refused one included.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

}  // namespace
}  // namespace jarvault::test
