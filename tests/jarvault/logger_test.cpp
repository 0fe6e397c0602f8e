/*
 * Checks the text the formatter makes of placeholders and odd formats, which strings may stand in
 * backquotes, and the lines a logger writes at level 2. The logger test sends its lines into a
 * pipe, and Drain has to come after the last log call because it closes the writing end before it
 * reads.
 */
#include "jarvault/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/io/error.h"

namespace jarvault {
namespace {

TEST(LogFormatTest, ExpandsEachPlaceholder) {
    RE2 expression("^a+$");
    EXPECT_EQ(ExpandFormat("%s %d %v %v %v %q 100%%",
                           {"text", int64_t{-42}, true, platform::Error("boom"), expression, "a\"b\n"}),
              "text -42 true boom ^a+$ \"a\\\"b\\n\" 100%");
    // A placeholder without an argument leaves a marker in the text instead of failing, and a lone
    // percent sign at the end stays as it is.
    EXPECT_EQ(ExpandFormat("%s and %s", {"one"}), "one and %!s(MISSING)");
    EXPECT_EQ(ExpandFormat("trailing %", {}), "trailing %");
}

TEST(LogFormatTest, BackquotesOnlyPlainText) {
    EXPECT_TRUE(CanBackquote("^[^/]+\t\xc3\xa9$"));
    EXPECT_FALSE(CanBackquote("a`b"));
    EXPECT_FALSE(CanBackquote("a\nb"));
    EXPECT_FALSE(CanBackquote("\xff"));
}

// Reads what the logger wrote through a pipe.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    std::string Drain() {
        ::close(fds_[1]);
        // Closing the writing end lets the loop below reach end of file; the new descriptor gives
        // TearDown something valid to close.
        fds_[1] = ::open("/dev/null", O_WRONLY);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        return out;
    }
    int fds_[2];
};

TEST_F(LoggerTest, LabelsAndLevels) {
    platform::log::LineLogger out(fds_[1], "", platform::log::Newline::WhenMissing);
    logger log(2, out);
    log.logError("Failed to remove: %v", platform::Error("remove x: busy"));
    log.logInfo("%s %s", "PUT", "a.jar");
    log.logDebug("hidden %d", 1);
    log.log("CUSTOM", "%d%%", 5);
    std::string text = Drain();
    // The time stamp changes from run to run, so it is cut out before the comparison.
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    EXPECT_EQ(std::regex_replace(text, line, ""),
              "[ERROR] Failed to remove: remove x: busy\n[INFO] PUT a.jar\n[CUSTOM] 5%\n");
}

}  // namespace
}  // namespace jarvault
