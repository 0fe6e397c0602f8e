/*
 * Checks which content type an extension gets from the built-in table and from database files
 * written to a temporary directory. The two kinds of database differ: globs files add to the
 * built-in entries, while mime.types files, used when no globs file can be read, replace them.
 */
#include "platform/http/files/detail/mime_types.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace platform::http {
namespace {

using kzr::test::ScopedTempDir;
using kzr::test::WriteFile;

TEST(MimeTypesTest, BuiltInTableMatchesExactlyThenWithoutCase) {
    MimeTypeTable table;
    EXPECT_EQ(table.Lookup(".xml"), "text/xml; charset=utf-8");
    EXPECT_EQ(table.Lookup(".JSON"), "application/json");
    // An extension without an entry gives an empty string, not a default type.
    EXPECT_EQ(table.Lookup(".jar"), "");
    EXPECT_EQ(table.Lookup(""), "");
}

TEST(MimeTypesTest, GlobsAddPlainExtensionsAndLeaveEarlierEntries) {
    ScopedTempDir dir;
    // The first .jar line wins over the later one, and the built-in .xml entry stays. README and
    // *.ta? are not plain extensions and are skipped, while the extra field after *.pom does no
    // harm.
    WriteFile(dir.File("globs2"),
              "# comment\n"
              "50:application/x-java-archive:*.jar\n"
              "40:application/other-jar:*.jar\n"
              "50:application/xml:*.xml\n"
              "50:text/x-readme:README\n"
              "50:application/x-wild:*.ta?\n"
              "50:application/x-maven-pom:*.pom:cs\n"
              "50:application/x-upper:*.ZIP\n");
    WriteFile(dir.File("mime.types"), "application/ignored jar pom\n");
    // The missing path is passed over; one readable globs file is enough for mime.types to be
    // ignored.
    MimeTypeTable table =
        MimeTypeTable::WithDatabases({dir.File("missing"), dir.File("globs2")}, {dir.File("mime.types")});
    EXPECT_EQ(table.Lookup(".jar"), "application/x-java-archive");
    EXPECT_EQ(table.Lookup(".JAR"), "application/x-java-archive");
    EXPECT_EQ(table.Lookup(".xml"), "text/xml; charset=utf-8");
    EXPECT_EQ(table.Lookup(".pom"), "application/x-maven-pom");
    EXPECT_EQ(table.Lookup(".tar"), "");
    // Any case of an extension finds an entry given in capitals.
    for (const char* extension : {".ZIP", ".zip", ".Zip"}) EXPECT_EQ(table.Lookup(extension), "application/x-upper");
}

TEST(MimeTypesTest, MimeTypesFilesReplaceBuiltInsWhenNoGlobsAreReadable) {
    ScopedTempDir dir;
    // The comment begins in the middle of the line, so .ear must not become an extension.
    WriteFile(dir.File("first"), "# types\napplication/java-archive jar war # not: ear\n");
    WriteFile(dir.File("second"), "application/xml xml\n\napplication/vnd.war war\n");
    MimeTypeTable table = MimeTypeTable::WithDatabases({dir.File("no-globs")},
                                                       {dir.File("first"), dir.File("absent"), dir.File("second")});
    EXPECT_EQ(table.Lookup(".jar"), "application/java-archive");
    // Both files list war, and the later one wins.
    EXPECT_EQ(table.Lookup(".war"), "application/vnd.war");
    EXPECT_EQ(table.Lookup(".xml"), "application/xml");
    EXPECT_EQ(table.Lookup(".ear"), "");
}

}  // namespace
}  // namespace platform::http
