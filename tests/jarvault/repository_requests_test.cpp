// PUT, DELETE, the path check, other methods and the router in front of them,
// against the real program.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/jarvault/jarvault_server.h"

namespace jarvault::test {
namespace {

using kzr::test::ReadFile;
using kzr::test::WriteFile;

// symlink_status looks at the entry itself and does not follow links, so a link whose target is
// gone still counts as existing.
bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// One request with its whole expected answer. The log line is looked up as a substring, so a
// distinctive beginning is enough, as in the lower-case "get" case.
struct RequestCase {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string responseBody;
    std::string logLine;  // expected in the log; "" for none to check
};

TEST(RepositoryRequestsTest, AnswersAndLogsEachOutcome) {
    JarvaultServer server;
    // Both entries must be on disk before the first request: the uploads under file.jar and onto
    // dir get their 500 only because a file and a directory stand in the way.
    std::filesystem::create_directories(server.Root() + kRepo + "/dir");
    WriteFile(server.Root() + kRepo + "/file.jar", "x");

    // All cases run in order against one server, so files and log lines pile up. The closing
    // newline in an expected line matters: "Ensuring directoryPath" with the repository itself
    // must not be met by the longer parent /new/deep that an earlier case ensures.
    const RequestCase cases[] = {
        {"root path rejected", "GET", "/", "", 400, "Bad Request, Path is not valid\n",
         "[ERROR] Path is not a valid \n"},
        {"rejected path beats method", "POST", "/bad/path", "", 400, "Bad Request, Path is not valid\n",
         "[ERROR] Path is not a valid bad/path\n"},
        {"other method", "POST", kRepo + "/a.jar", "", 405, "Method Not Allowed\n",
         "[ERROR] Method Not Allowed POST " + server.Root() + kRepo + "/a.jar\n"},
        {"methods are case-sensitive", "get", kRepo + "/a.jar", "", 405, "Method Not Allowed\n",
         "[ERROR] Method Not Allowed get "},
        {"put stores and makes parents", "PUT", kRepo + "/new/deep/a.jar", "abc", 201, "", "[DEBUG] Copied 3 bytes\n"},
        {"put logs the parent it ensures", "PUT", kRepo + "/b.jar", "", 201, "",
         "[DEBUG] Ensuring directoryPath " + server.Root() + kRepo + "\n"},
        {"put under a file", "PUT", kRepo + "/file.jar/x.jar", "abc", 500, "Internal Server Error\n",
         "[ERROR] Failed to create directory " + server.Root() + kRepo + "/file.jar/x.jar\n"},
        {"put onto a directory", "PUT", kRepo + "/dir", "abc", 500, "Internal Server Error\n",
         "[ERROR] Failed to create file: open " + server.Root() + kRepo + "/dir: is a directory\n"},
        {"delete a missing path", "DELETE", kRepo + "/missing.jar", "", 200, "",
         "[DEBUG] Deleting " + server.Root() + kRepo + "/missing.jar\n"},
        {"info line per request", "DELETE", kRepo + "/gone", "", 200, "",
         "[INFO] DELETE " + server.Root() + kRepo + "/gone\n"},
    };
    for (const RequestCase& c : cases) {
        auto response = server.Send(c.method, c.target, {}, c.body);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.responseBody) << c.name;
        // Every error answer is plain text and forbids content sniffing; the successful uploads
        // and deletes in the table are exempt from this check.
        if (c.status >= 400) {
            EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8") << c.name;
            EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff") << c.name;
        }
        // HTTP requires a 405 to name the methods that are accepted.
        if (c.status == 405) {
            EXPECT_EQ(response.header("Allow"), "HEAD, GET, PUT, DELETE") << c.name;
        }
        EXPECT_NE(server.Log().find(c.logLine), std::string::npos) << c.name << "\n" << server.Log();
    }
    // The disk is checked after the whole table, which also shows that the two failed uploads left
    // the directory and the one-byte file as they were.
    EXPECT_EQ(ReadFile(server.Root() + kRepo + "/new/deep/a.jar"), "abc");
    EXPECT_EQ(ReadFile(server.Root() + kRepo + "/b.jar"), "");
    EXPECT_TRUE(std::filesystem::is_directory(server.Root() + kRepo + "/dir"));
    EXPECT_EQ(ReadFile(server.Root() + kRepo + "/file.jar"), "x");
}

TEST(RepositoryRequestsTest, PutWithTrailingSlashStoresTheFileAndReplacesWholly) {
    JarvaultServer server;
    // The trailing slash is dropped, so both uploads name the same file. The first body is the
    // longer one on purpose: writing "second" over it without truncating would leave
    // "secondversion, longer".
    EXPECT_EQ(server.Send("PUT", kRepo + "/a.jar/", {}, "first version, longer").status, 201);
    EXPECT_EQ(server.Send("PUT", kRepo + "/a.jar", {}, "second").status, 201);
    EXPECT_EQ(ReadFile(server.Root() + kRepo + "/a.jar"), "second");
    // A single name in the directory shows that neither a second file nor a temporary one stayed
    // behind.
    EXPECT_EQ(DirectoryNames(server.Root() + kRepo), std::vector<std::string>{"a.jar"});
}

TEST(RepositoryRequestsTest, PutKeepsTheModeOfTheFileItReplaces) {
    JarvaultServer server;
    ASSERT_EQ(server.Send("PUT", kRepo + "/a.sh", {}, "v1").status, 201);
    const std::string path = server.Root() + kRepo + "/a.sh";
    // The mode is changed behind the server's back, between the uploads. A replacement written as
    // a new file and moved into place would bring its own mode unless it is given the old one
    // first.
    ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
    ASSERT_EQ(server.Send("PUT", kRepo + "/a.sh", {}, "v2").status, 201);
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // st_mode also holds the file type; the mask keeps only the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST(RepositoryRequestsTest, DeleteRemovesFilesAndWholeTrees) {
    JarvaultServer server;
    const std::string base = server.Root() + kRepo;
    std::filesystem::create_directories(base + "/tree/a/b/c");
    WriteFile(base + "/tree/a/b/c/x.jar", "x");
    WriteFile(base + "/tree/top.pom", "p");
    WriteFile(base + "/single.jar", "s");
    // The link sits inside the tree but points outside it, so a delete that followed links would
    // take single.jar too.
    std::filesystem::create_symlink(base + "/single.jar", base + "/tree/a/link");

    EXPECT_EQ(server.Send("DELETE", kRepo + "/tree").status, 200);
    EXPECT_FALSE(Exists(base + "/tree"));
    EXPECT_EQ(ReadFile(base + "/single.jar"), "s");  // the link went, not its target
    auto response = server.Send("DELETE", kRepo + "/single.jar");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_FALSE(Exists(base + "/single.jar"));
}

TEST(RepositoryRequestsTest, WholeRootWithAPermissiveExpression) {
    kzr::test::ScopedTempDir cwd;
    std::filesystem::create_directories(cwd.File("sub"));
    WriteFile(cwd.File("sub/a.txt"), "a");
    // The root "." cannot be removed; a named root can.
    int port = kzr::test::FreePort();
    // The program is started by hand here because "." must mean this temporary directory. The
    // expression ".*" accepts the path "/", which is answered with 400 in the table above.
    kzr::test::ChildProcess process({ProgramPath(), "-port", std::to_string(port), "-dir", ".", "-regex", ".*"}, {},
                                    cwd.Path());
    // The child starts on its own time; connecting before it listens would fail.
    ASSERT_TRUE(kzr::test::WaitForListening(port));
    kzr::test::RawConnection connection(port);
    connection.Send(RequestText("DELETE", "/"));
    auto response = connection.ReadResponse();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "Internal Server Error\n");
    EXPECT_TRUE(process.WaitForOutput("[ERROR] Failed to remove: remove .: invalid argument\n"));
    // The refusal comes before the contents are touched: the file below the root survives.
    EXPECT_TRUE(Exists(cwd.File("sub/a.txt")));

    // The second server is given the subdirectory by name. The delete has to come last, since it
    // takes away the root that the upload and the listing before it need.
    JarvaultServer named({"-regex", ".*"}, cwd.File("sub"));
    EXPECT_EQ(named.Send("PUT", "/").status, 500);
    EXPECT_EQ(named.Send("GET", "/").status, 200);
    EXPECT_EQ(named.Send("DELETE", "/").status, 200);
    EXPECT_FALSE(Exists(cwd.File("sub")));
}

TEST(RepositoryRequestsTest, RouterRedirectsUncleanPathsBeforeTheHandler) {
    JarvaultServer server;
    // The router answers by itself: the double slash is folded and the query is carried over to
    // the new location, both in the header and in the link of the body.
    auto response = server.Send("GET", "/a//b?x=1");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), "/a/b?x=1");
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.body, "<a href=\"/a/b?x=1\">Moved Permanently</a>.\n\n");

    EXPECT_EQ(server.Send("GET", "/a/./b").header("Location"), "/a/b");
    // The first ".." undoes x and the second stays at the root, so the cleaned path is a valid
    // artifact. It is still redirected, and the body is not stored under either spelling.
    response = server.Send("PUT", "/x/../../org/projects/p/repositories/maven/r/a.jar", {}, "body");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), kRepo + "/a.jar");
    // Not even the root directory exists, because no upload has got as far as storing anything.
    EXPECT_FALSE(Exists(server.Root()));
    // The handler logs an info line for a request it serves, so none may be present yet. This must
    // stay ahead of the last CONNECT below, which does reach the handler.
    EXPECT_EQ(server.Log().find("[INFO]"), std::string::npos) << "the handler must not run";

    response = server.Send("HEAD", "/a//b");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");

    // The target "*" means the server as a whole and not a path. OPTIONS gets an empty success,
    // while another method gets a 400 and loses the connection.
    response = server.Send("OPTIONS", "*");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Length"), "0");
    EXPECT_EQ(response.body, "");
    response = server.Send("GET", "*");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_EQ(response.body, "");
    // CONNECT normally names a host and port, which match no route. With a path as its target it
    // goes through to the handler and is refused there like any other unsupported method.
    response = server.Send("CONNECT", "localhost:5001");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "404 page not found\n");
    EXPECT_EQ(server.Send("CONNECT", kRepo + "/a.jar").status, 405);
}

}  // namespace
}  // namespace jarvault::test
