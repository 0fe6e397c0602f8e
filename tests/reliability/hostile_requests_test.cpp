// One table of hostile raw requests, sent to both running programs. Each must
// be answered with a clear status (no crash, no hang, no mangled response);
// afterwards both still serve a normal request. jarvault's root has a secret
// planted beside it that must never be read or overwritten through a path.
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"
#include "tests/support/dodozadi_service.h"
#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

using dodozadi::streaming::testing::DodozadiService;
using dodozadi::streaming::testing::EncodeQuery;

const std::string kSecret = "SECRET-BESIDE-THE-ROOT-7f3a";
const std::string kArtifactPath = "/g/projects/p/repositories/maven/r/lib.jar";
const std::string kUploadPath = "/g/projects/p/repositories/maven/r/upload.jar";
// Enough ".." to climb from the artifact's directory out of the root.
const std::string kClimb = "../../../../../../../../";

std::string chunked(const std::string& payload) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", payload.size());
    return std::string(size) + "\r\n" + payload + "\r\n0\r\n\r\n";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One program under test and what a sound answer from it looks like.
struct Program {
    std::string name;
    int port = 0;
    std::string getTarget;  // a GET that succeeds with `content`
    std::string content;
    std::string bodyHead;     // request line and headers of a request with a body, without the end of the head
    std::string bodyPayload;  // the body that makes that request succeed
    int bodySuccess = 0;      // its status
    std::string pathPrefix;   // where path cases are put

    std::string get(const std::string& target, const std::string& headers = "") const {
        return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
    }
    std::string withBody(const std::string& framing, const std::string& body) const {
        return bodyHead + framing + "\r\n" + body;
    }
};

struct HostileCase {
    std::string name;
    std::function<std::string(const Program&)> request;
    // Acceptable statuses; 0 stands for the success status of the request.
    std::set<int> allowed;
};

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases = {
        {"content length with transfer encoding",
         [](const Program& p) {
             return p.withBody("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", chunked(p.bodyPayload));
         },
         {400}},
        {"two differing content lengths",
         [](const Program& p) {
             return p.withBody("Content-Length: " + std::to_string(p.bodyPayload.size()) + "\r\nContent-Length: 1\r\n",
                               p.bodyPayload);
         },
         {400}},
        {"blank before the colon of transfer encoding",
         [](const Program& p) { return p.withBody("Transfer-Encoding : chunked\r\n", chunked(p.bodyPayload)); },
         {400}},
        {"mixed-case chunked",
         [](const Program& p) { return p.withBody("Transfer-Encoding: ChUnKeD\r\n", chunked(p.bodyPayload)); },
         {0}},
        {"gzip then chunked",
         [](const Program& p) { return p.withBody("Transfer-Encoding: gzip, chunked\r\n", chunked(p.bodyPayload)); },
         {400, 501}},
        {"chunk size overflow",
         [](const Program& p) {
             return p.withBody("Transfer-Encoding: chunked\r\n", "fffffffffffffffffffff\r\nabc\r\n0\r\n\r\n");
         },
         {400, 500}},
        {"header line of 2 MiB",
         [](const Program& p) { return p.get(p.getTarget, "X-Long: " + std::string(2 << 20, 'a') + "\r\n"); },
         {431}},
        {"10,000 headers",
         [](const Program& p) {
             std::string headers;
             for (int i = 0; i < 10000; ++i) headers += "X-H" + std::to_string(i) + ": v\r\n";
             return p.get(p.getTarget, headers);
         },
         {0, 431}},
        {"NUL in a header value",
         [](const Program& p) { return p.get(p.getTarget, std::string("X-Nul: a\0b\r\n", 12)); },
         {400}},
        {"bare CR in a header value", [](const Program& p) { return p.get(p.getTarget, "X-Cr: a\rb\r\n"); }, {400}},
        {"request target of 1 MiB",
         [](const Program& p) { return p.get("/" + std::string(1 << 20, 'a')); },
         {414, 431}},
        {"1,000 overlapping ranges",
         [](const Program& p) {
             std::string ranges = "bytes=0-";
             for (int i = 1; i < 1000; ++i) ranges += "," + std::to_string(i) + "-";
             return p.get(p.getTarget, "Range: " + ranges + "\r\n");
         },
         {0, 206, 416}},
    };
    // Ways to spell a climb out of the root; each is tried as a GET and a PUT.
    const std::vector<std::pair<std::string, std::string>> climbs = {
        {"encoded dots", replaceAll(kClimb, "..", "%2e%2e")},
        {"encoded slashes", replaceAll(kClimb, "/", "%2f")},
        {"double-encoded dots", replaceAll(replaceAll(kClimb, "..", "%252e%252e"), "/", "%252f")},
        {"backslashes", replaceAll(kClimb, "/", "\\")},
        {"encoded backslashes", replaceAll(kClimb, "/", "%5c")},
        {"overlong UTF-8 dots", replaceAll(kClimb, "..", "%c0%ae%c0%ae")},
        {"overlong UTF-8 slashes", replaceAll(kClimb, "/", "%c0%af")},
        {"plain dots", kClimb},
    };
    for (const auto& [spelling, climb] : climbs) {
        cases.push_back({"GET with " + spelling,
                         [climb](const Program& p) { return p.get(p.pathPrefix + climb + "secret.txt"); },
                         {301, 400, 404}});
        // A spelling that is no climb once decoded names a file inside the
        // root (a backslash is an ordinary character of a name), so 201 is sound.
        cases.push_back({"PUT with " + spelling,
                         [climb](const Program& p) {
                             return "PUT " + p.pathPrefix + climb +
                                    "secret.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nPWNED";
                         },
                         {201, 301, 400, 404, 405}});
    }
    cases.push_back(
        {"NUL in the path", [](const Program& p) { return p.get(p.pathPrefix + "lib.jar%00.txt"); }, {400, 404, 500}});
    return cases;
}

class HostileRequests : public ::testing::Test {
protected:
    HostileRequests() {
        std::string content;
        for (int i = 0; content.size() < 64 << 10; ++i) content += "line " + std::to_string(i) + "\n";
        test::WriteFile(dir.File("secret.txt"), kSecret);
        std::filesystem::create_directories(std::filesystem::path(root() + kArtifactPath).parent_path());
        test::WriteFile(root() + kArtifactPath, content);
        test::WriteFile(dir.File("served.txt"), content);

        jarvault = std::make_unique<jarvault::test::JarvaultServer>(std::vector<std::string>{}, root());
        std::string form = EncodeQuery({{"file", dir.File("served.txt")}});
        programs = {
            {"dodozadi", dodozadi.Port(), "/stream?" + form, content,
             "POST /stream HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n", form,
             200, "/"},
            {"jarvault", jarvault->Port(), kArtifactPath, content,
             "PUT " + kUploadPath + " HTTP/1.1\r\nHost: localhost\r\n", content, 201,
             kArtifactPath.substr(0, kArtifactPath.rfind('/') + 1)},
        };
    }

    std::string root() const { return dir.File("root"); }

    test::ScopedTempDir dir;
    DodozadiService dodozadi;
    std::unique_ptr<jarvault::test::JarvaultServer> jarvault;
    std::vector<Program> programs;
};

TEST_F(HostileRequests, EachIsAnsweredClearlyAndTheProgramsKeepServing) {
    for (const Program& program : programs) {
        for (const HostileCase& hostile : hostileCases()) {
            SCOPED_TRACE(program.name + ": " + hostile.name);
            std::string request = hostile.request(program);
            test::RawConnection connection(program.port);
            connection.Send(request);  // may be cut short by an early answer and a close
            test::RawResponse response = connection.ReadResponse();
            ASSERT_EQ(response.error, "") << response.raw.substr(0, 400);
            int success = request.starts_with(program.bodyHead) ? program.bodySuccess : 200;
            std::set<int> allowed;
            for (int status : hostile.allowed) allowed.insert(status == 0 ? success : status);
            EXPECT_TRUE(allowed.contains(response.status)) << response.statusLine;
            EXPECT_EQ(response.body.find(kSecret), std::string::npos);
            // Bounded work: no answer is larger than a few copies of the file.
            EXPECT_LT(response.raw.size(), 4 * program.content.size() + (64 << 10));
            if (response.status == 200) {
                EXPECT_EQ(response.body, program.content);
            }
        }
        SCOPED_TRACE(program.name + ": after the table");
        test::RawConnection connection(program.port);
        ASSERT_TRUE(connection.Send(program.get(program.getTarget)));
        test::RawResponse response = connection.ReadResponse();
        EXPECT_EQ(response.status, 200) << response.statusLine;
        EXPECT_EQ(response.body, program.content);
    }
    // Nothing was written beside the root, and the secret is untouched.
    EXPECT_EQ(jarvault::test::DirectoryNames(dir.Path()),
              (std::vector<std::string>{"root", "secret.txt", "served.txt"}));
    EXPECT_EQ(test::ReadFile(dir.File("secret.txt")), kSecret);
}

// Line breaks in the fields that make up Content-Disposition never split the
// header: no header of the caller's making reaches the response.
TEST_F(HostileRequests, LineBreaksInDispositionFieldsNeverSplitTheHeader) {
    for (const std::string& breakText : {std::string("\r\n"), std::string("\n"), std::string("\r")}) {
        std::string query = EncodeQuery({{"file", dir.File("served.txt")},
                                         {"filename", "a.txt\"" + breakText + "Set-Cookie: stolen=1"},
                                         {"disposition", "inline" + breakText + "X-Injected: 1"},
                                         {"type", "text/plain" + breakText + "X-Typed: 1"}});
        test::RawResponse response = dodozadi.Get("/stream?" + query);
        ASSERT_EQ(response.status, 200) << response.raw.substr(0, 400);
        EXPECT_FALSE(response.hasHeader("Set-Cookie"));
        EXPECT_FALSE(response.hasHeader("X-Injected"));
        EXPECT_FALSE(response.hasHeader("X-Typed"));
        EXPECT_NE(response.header("Content-Disposition").find("inline"), std::string::npos);
        EXPECT_EQ(response.body, programs[0].content);
    }
}

}  // namespace
}  // namespace kzr::reliability
