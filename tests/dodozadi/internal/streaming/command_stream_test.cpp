// Command streaming against the real service: the argument vector, the depot
// client's environment entries, standard error in the log, and failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dodozadi_service.h"

namespace dodozadi::streaming::testing {
namespace {

using kzr::test::RawResponse;

// The "arg" and "env" lines that the invocation script printed.
struct Invocation {
    // Both keep the order of the output, which the check of the last four environment entries
    // depends on.
    std::vector<std::string> args;
    std::vector<std::string> env;

    // Takes only lines that end in a newline, so text after the last one is ignored. Lines with
    // neither prefix are skipped.
    explicit Invocation(const std::string& output) {
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = output.substr(start, end - start);
            if (line.starts_with("arg ")) args.push_back(line.substr(4));
            if (line.starts_with("env ")) env.push_back(line.substr(4));
        }
    }
    // Every entry of the variable, in order.
    std::vector<std::string> entries(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& entry : env) {
            // The "=" makes the whole name match: asking for VXUSER does not find VXUSER2=x. Since
            // the name must also start the entry, VXPORT does not find KZR_TESSEL_VXPORT.
            if (entry.starts_with(name + "=")) found.push_back(entry);
        }
        return found;
    }
};

// Unlike a bundle, a command gets the service's environment as well. The inherited VX values are
// set so that the test can tell a replaced entry from a second one.
TEST(CommandStreamTest, PassesTheDepotEntriesAfterTheInheritedEnvironment) {
    DodozadiService service({"KZR_TESSEL_VXPORT=ssl:depot:1666", "KZR_TESSEL_TRUST_FILE=/etc/trust",
                             "KZR_TESSEL_CHARSET=utf8", "VXPASSWD=inherited", "VXUSER=inherited",
                             "VXCHARSET=inherited"});
    Fields fields = {{"command[]", CommandScript("invocation")}, {"command[]", "print"}, {"vxuser", "alice"}};

    // The ticket header is sent twice in different case. Names match without regard to case and
    // the first value counts, so VXPASSWD must be T1.
    Invocation with(service.Get("/stream?" + EncodeQuery(fields), "x-vxticket: T1\r\nX-VXTICKET: T2\r\n").body);
    EXPECT_EQ(with.args, std::vector<std::string>{"print"});
    EXPECT_EQ(with.entries("VXPORT"), std::vector<std::string>{"VXPORT=ssl:depot:1666"});
    EXPECT_EQ(with.entries("VXTRUST"), std::vector<std::string>{"VXTRUST=/etc/trust"});
    // A list of exactly one entry proves that the inherited value is gone, not merely followed by
    // the new one.
    EXPECT_EQ(with.entries("VXPASSWD"), std::vector<std::string>{"VXPASSWD=T1"});
    EXPECT_EQ(with.entries("VXUSER"), std::vector<std::string>{"VXUSER=alice"});
    // No charset entry of its own: the inherited one passes unchanged.
    EXPECT_EQ(with.entries("VXCHARSET"), std::vector<std::string>{"VXCHARSET=inherited"});
    EXPECT_EQ(with.entries("KZR_TESSEL_VXPORT"), std::vector<std::string>{"KZR_TESSEL_VXPORT=ssl:depot:1666"});

    // Only the script itself is left of the fields, so there are no arguments, no user and no
    // ticket.
    Invocation without(service.Get("/stream?" + EncodeQuery({fields[0]})).body);
    EXPECT_EQ(without.args, std::vector<std::string>{});
    // Without a ticket the entry is present but empty. That still displaces the inherited
    // password, which the program would otherwise see.
    EXPECT_EQ(without.entries("VXPASSWD"), std::vector<std::string>{"VXPASSWD="});
    EXPECT_EQ(without.entries("VXUSER"), std::vector<std::string>{"VXUSER="});
    // Guards the step back of four entries below, which needs at least that many.
    ASSERT_GE(without.env.size(), 4u);
    std::vector<std::string> lastFour(without.env.end() - 4, without.env.end());
    EXPECT_EQ(lastFour,
              (std::vector<std::string>{"VXPORT=ssl:depot:1666", "VXTRUST=/etc/trust", "VXPASSWD=", "VXUSER="}));
}

// The status depends on output, not on the exit code: a program that prints nothing gives 404 even
// when it succeeds, and one that prints and then fails keeps its 200 and its body.
TEST(CommandStreamTest, ReportsFailuresOfTheProgram) {
    DodozadiService service;
    struct Case {
        std::string name;
        std::vector<std::string> command;
        int status;
        std::string body;
        std::vector<std::string> errors;  // after "ERROR (<uri>): "
        // Standard error is looked up here because it does not show among the ERROR entries, which
        // stay empty in those cases.
        std::vector<std::string> raw;     // texts that must appear in the raw log
    };
    const std::vector<Case> cases = {
        {"a program that does not exist",
         {"no-such-program-dz"},
         404,
         "404 page not found\n",
         {"exec: \"no-such-program-dz\": executable file not found in $PATH"},
         {}},
        {"a program that writes nothing", {"true"}, 404, "404 page not found\n", {}, {}},
        {"a program that fails without output", {"false"}, 404, "404 page not found\n", {"exit status 1"}, {}},
        {"output and then a failure",
         {"sh", "-c", "head -c 10000 /dev/zero | tr '\\0' x; exit 1"},
         200,
         std::string(10000, 'x'),
         {"exit status 1"},
         {}},
        // Each piece of standard error is one entry; a piece ending in a
        // newline leaves an empty line after it, and inner lines carry no prefix.
        {"standard error only", {"sh", "-c", "printf 'abc\\n' >&2"}, 404, "404 page not found\n", {}, {" abc\n\n"}},
        {"two lines of standard error",
         {"sh", "-c", "printf 'one\\ntwo' >&2"},
         404,
         "404 page not found\n",
         {},
         {" one\ntwo\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields;
        for (const auto& value : c.command) fields.emplace_back("command[]", value);
        std::string uri = "/stream?" + EncodeQuery(fields);
        // One service runs all cases and its log keeps growing. The number of earlier entries is
        // remembered so that they can be dropped below: with 2 before and 3 after, only the third
        // belongs to this case.
        size_t before = service.Errors().size();

        RawResponse response = service.Get(uri);

        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        std::vector<std::string> errors = service.Errors();
        errors.erase(errors.begin(), errors.begin() + static_cast<long>(before));
        std::vector<std::string> expected;
        for (const auto& e : c.errors) expected.push_back("ERROR (" + uri + "): " + e);
        // Compares the whole list, so an unexpected extra error fails the case just as a missing
        // one does.
        EXPECT_EQ(errors, expected);
        for (const auto& text : c.raw) {
            // The expected texts start with a blank to match the end of the log prefix, so "
            // one\ntwo\n" shows that the first line has a prefix and the second has none.
            EXPECT_NE(service.Process().Stdout().find(text), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace dodozadi::streaming::testing
