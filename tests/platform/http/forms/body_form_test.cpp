/*
 * Checks how ParseBodyForm turns a request body into field values: which methods and content types
 * it reads, what malformed input gives, and where the limits on size and count take effect. Bodies
 * mostly go in through the Parse overloads, which end in one call on an io::Reader. A PieceReader
 * can cut the body into chosen pieces, which ExpectAtEverySplit uses to show that the result does
 * not depend on where a read ends. Tests that keep their reader also look at its position, to see
 * how much of the body was consumed.
 */
#include <gtest/gtest.h>

#include "platform/http/forms/form.h"
#include "tests/platform/http/forms/piece_reader.h"

namespace platform::http {
namespace {

using testing::PieceReader;

constexpr char kUrlEncoded[] = "application/x-www-form-urlencoded";
// The helpers and bodies below spell out "--XyZ" as their delimiter, so they must change together
// with this boundary.
constexpr char kMultipart[] = "multipart/form-data; boundary=XyZ";

// Values and error are compared together because a result can hold both: a URL-encoded body with
// one bad pair keeps its good pairs and still reports the error.
struct Expected {
    Values values;
    std::string error;  // "" for none
};

// Takes a reader that the caller keeps, so its position can be checked after the parse.
FormResult Parse(const std::string& method, const std::string& contentType, io::Reader& body) {
    return ParseBodyForm(method, contentType, body);
}

// For a reader made within the call, which an io::Reader& could not bind to. It lives until the
// calling expression ends, after parsing is done.
FormResult Parse(const std::string& method, const std::string& contentType, PieceReader&& body) {
    return Parse(method, contentType, static_cast<io::Reader&>(body));
}

// Gives the body a reader without cuts of its own. The reader is a named variable, so the call
// picks the io::Reader& overload.
FormResult Parse(const std::string& method, const std::string& contentType, std::string body) {
    PieceReader reader(std::move(body));
    return Parse(method, contentType, reader);
}

// Turns "no error" into "", so that tables can hold the expected error as plain text.
std::string ErrorText(const FormResult& result) { return result.error ? result.error->text : ""; }

// Reserves the full size first, as one test builds ten million bytes with it.
std::string Repeat(const std::string& text, size_t times) {
    std::string repeated;
    repeated.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Parses body whole, one byte at a time and cut once at every offset; every
// way of cutting must give the expected result.
void ExpectAtEverySplit(const std::string& contentType, const std::string& body, const Expected& expected) {
    // The reader comes by value, so each way of cutting starts with a fresh one at the start of
    // the body.
    auto check = [&](PieceReader reader, const std::string& how) {
        FormResult result = Parse("POST", contentType, reader);
        EXPECT_EQ(result.values, expected.values) << how << "\n" << body;
        EXPECT_EQ(ErrorText(result), expected.error) << how << "\n" << body;
    };
    check(PieceReader(body), "whole");
    check(PieceReader(body, {}, 1), "byte by byte");
    // Cuts at 0 or at the end would leave nothing on one side. A body of n bytes, n at least 1, is
    // thus parsed n + 1 times in all, so bodies passed here should be short. For an empty body the
    // loop does not run.
    for (size_t cut = 1; cut < body.size(); ++cut) {
        check(PieceReader(body, {cut}), "cut at " + std::to_string(cut));
    }
}

// One whole part. The CRLF after the value belongs to the delimiter that must follow, not to the
// value, so a body made of these still needs "--XyZ--" at its end. The extra text goes straight
// after the name: "; filename=\"x.bin\"" turns the field into a file.
std::string Field(const std::string& name, const std::string& value, const std::string& extra = "") {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" + value + "\r\n";
}

TEST(ParseBodyFormTest, OnlyPostPutAndPatchBodiesCount) {
    for (const char* method : {"POST", "PUT", "PATCH"}) {
        EXPECT_EQ(Parse(method, kUrlEncoded, "a=1&a=2").values, (Values{{"a", {"1", "2"}}})) << method;
    }
    // The lower-case "post" shows that the method is compared with its case.
    for (const char* method : {"GET", "HEAD", "DELETE", "OPTIONS", "post"}) {
        PieceReader reader("a=1");
        FormResult result = Parse(method, kUrlEncoded, reader);
        EXPECT_TRUE(result.values.empty()) << method;
        EXPECT_FALSE(result.error) << method;
        // The body must be left unread, not read and thrown away.
        EXPECT_EQ(reader.Position(), 0u) << method;
    }
}

TEST(ParseBodyFormTest, ContentTypeDecidesHowTheBodyIsRead) {
    const std::tuple<std::string, Values, std::string> cases[] = {
        {"application/x-www-form-urlencoded; charset=UTF-8", {{"a", {"1"}}}, ""},
        {"Application/X-WWW-Form-Urlencoded", {{"a", {"1"}}}, ""},
        {"", {}, ""},  // taken as application/octet-stream
        {"text/plain", {}, ""},
        {"application/json; charset=utf-8", {}, ""},
        {"text/", {}, "mime: expected token after slash"},
        {"multipart/form-data", {}, "no multipart boundary param in Content-Type"},
        // A bad parameter keeps the type: the body is read and the error kept.
        {"application/x-www-form-urlencoded; charset", {{"a", {"1"}}}, "mime: invalid media parameter"},
        {"multipart/form-data; boundary=XyZ; x", {}, "mime: invalid media parameter"},
    };
    for (const auto& [contentType, values, error] : cases) {
        // The body a=1 holds no multipart delimiter, yet the multipart rows expect an error about
        // the Content-Type, so that is the one reported.
        FormResult result = Parse("POST", contentType, "a=1");
        EXPECT_EQ(result.values, values) << contentType;
        EXPECT_EQ(ErrorText(result), error) << contentType;
    }
}

TEST(ParseBodyFormTest, UrlEncodedBodyIsSplitLikeAQuery) {
    // "a+b%21" becomes "a b!". The pair with the semicolon and the one with the bad escape %zz are
    // both dropped, the pair between them is kept, and the error is that of the first bad pair.
    ExpectAtEverySplit(kUrlEncoded, "x=1&y=a+b%21&bad;=1&x=2&z=%zz",
                       {{{"x", {"1", "2"}}, {"y", {"a b!"}}}, "invalid semicolon separator in query"});
}

TEST(ParseBodyFormTest, UrlEncodedBodyHasASizeLimit) {
    // "a=" takes two bytes, so the body is exactly at the limit. It comes in pieces of 4096, so
    // the limit has to hold for the sum of the reads.
    std::string atLimit = "a=" + std::string(kMaxUrlEncodedBody - 2, 'x');
    FormResult result = Parse("POST", kUrlEncoded, PieceReader(atLimit, {}, 4096));
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.values["a"].size(), 1u);
    EXPECT_EQ(result.values["a"][0].size(), kMaxUrlEncodedBody - 2);

    // Four bytes over. The value of a would have fitted, but a body that is too large gives no
    // values at all.
    PieceReader overLimit(atLimit + "&b=1");
    result = Parse("POST", kUrlEncoded, overLimit);
    EXPECT_TRUE(result.values.empty());
    EXPECT_EQ(ErrorText(result), "http: POST too large");
    EXPECT_EQ(overLimit.Position(), kMaxUrlEncodedBody + 1);  // reading stops past the limit
}

TEST(ParseBodyFormTest, BodyReadErrorIsReported) {
    struct FailingReader : io::Reader {
        io::IoResult Read(std::span<char>) override { return {0, Error("read: connection reset")}; }
    } failing;
    // An error other than the end of input must come through with its text unchanged, without a
    // "multipart:" prefix.
    for (const char* contentType : {kUrlEncoded, kMultipart}) {
        FormResult result = Parse("POST", contentType, failing);
        EXPECT_TRUE(result.values.empty());
        EXPECT_EQ(ErrorText(result), "read: connection reset");
    }
}

TEST(ParseBodyFormTest, MultipartGivesFieldsThatAreNotFiles) {
    // The first delimiter line settles the line ending. After CRLF, a later delimiter ending in LF
    // alone is refused; after LF, a CR before the line feed is content, hence the value "x\r".
    // Input that stops right after a bare "--XyZ" is an unexpected EOF, while anything but padding
    // and the line ending after it gives "expecting a new part". Input without a first delimiter
    // gives the NextPart error.
    const std::pair<std::string, Expected> cases[] = {
        {Field("a", "1") + Field("b", "two\r\nlines") + Field("a", "3") + "--XyZ--\r\n",
         {{{"a", {"1", "3"}}, {"b", {"two\r\nlines"}}}, ""}},
        // Files, parts without a name and parts of another disposition are passed over.
        {Field("f", "file data", "; filename=\"x.bin\"") + Field("g", "", "; filename=\"\"") +
             "--XyZ\r\nContent-Type: text/plain\r\n\r\nno name\r\n" +
             "--XyZ\r\nContent-Disposition: attachment; name=\"n\"\r\n\r\nx\r\n" +
             "--XyZ\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nx\r\n" +
             "--XyZ\r\nContent-Disposition: form-data; name\r\n\r\nx\r\n" + Field("v", "kept") + "--XyZ--",
         {{{"v", {"kept"}}}, ""}},
        // A preamble and an epilogue are ignored; padding may follow a delimiter.
        {"preamble\r\n--XyZ-not\r\n--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n"
         "--XyZ--  \r\nepilogue --XyZ\r\n",
         {{{"a", {"1"}}}, ""}},
        // Line feeds alone, as the first delimiter line shows.
        {"--XyZ\nContent-Disposition: form-data; name=a\n\nx\r\n--XyZ\n"
         "content-disposition: form-data;\n name=b\n\n\n--XyZ--\n",
         {{{"a", {"x\r"}}, {"b", {""}}}, ""}},
        // Text that only looks like a delimiter stays content; an empty value.
        {Field("a", "x--XyZ\r\n--XyZx\r\n--XyZ-\r\nend") + Field("e", "") + "--XyZ--",
         {{{"a", {"x--XyZ\r\n--XyZx\r\n--XyZ-\r\nend"}}, {"e", {""}}}, ""}},
        {"--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n--XyZ--", {{{"a", {""}}}, ""}},
        {"--XyZ--", {{}, ""}},
        // Malformed bodies give no values at all.
        {"", {{}, "multipart: NextPart: EOF"}},
        {"no delimiter\r\n", {{}, "multipart: NextPart: EOF"}},
        {Field("a", "1"), {{}, "multipart: unexpected EOF"}},
        {Field("a", "1") + "--XyZ", {{}, "multipart: unexpected EOF"}},
        {Field("a", "1") + "--XyZ \r", {{}, "multipart: expecting a new part"}},
        {Field("a", "1") + "--XyZ x\r\n", {{}, "multipart: expecting a new part"}},
        {Field("a", "1") + "--XyZ\n", {{}, "multipart: expecting a new part"}},
        {Field("a", "1") + "--XyZ\r\nContent-Disposition: form-data; name=b", {{}, "multipart: unexpected EOF"}},
        {"--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", {{}, "multipart: malformed MIME header line"}},
        {"--XyZ\r\nBad Key: x\r\n\r\nx\r\n--XyZ--", {{}, "multipart: malformed MIME header line"}},
        {"--XyZ\r\n folded\r\n\r\nx\r\n--XyZ--", {{}, "multipart: malformed MIME header initial line"}},
    };
    // Cutting everywhere also splits delimiters and line endings between two reads, where a parser
    // that looks at one buffer at a time would miss them.
    for (const auto& [body, expected] : cases) ExpectAtEverySplit(kMultipart, body, expected);
}

TEST(ParseBodyFormTest, MultipartBoundaryMayBeQuoted) {
    // The space and the colon may only stand in a quoted parameter; the delimiter in the body uses
    // the text without its quotes.
    FormResult result = Parse("PUT", "multipart/form-data; boundary=\"a b:c\"",
                              "--a b:c\r\nContent-Disposition: form-data; name=k\r\n\r\nv\r\n--a b:c--\r\n");
    EXPECT_EQ(result.values, (Values{{"k", {"v"}}}));
    EXPECT_FALSE(result.error);
}

TEST(ParseBodyFormTest, MultipartAllowsAThousandParts) {
    std::string body;
    // Exactly as many parts as are allowed. They share one name, so the length of a single value
    // list counts them.
    for (size_t i = 0; i < kMaxMultipartParts; ++i) body += Field("p", std::to_string(i));
    FormResult result = Parse("POST", kMultipart, body + "--XyZ--");
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.values["p"].size(), kMaxMultipartParts);

    // Parts without a name count too.
    result = Parse("POST", kMultipart, body + "--XyZ\r\n\r\nx\r\n--XyZ--");
    // Going over the limit drops the parts already read as well.
    EXPECT_TRUE(result.values.empty());
    EXPECT_EQ(ErrorText(result), "multipart: message too large");
}

TEST(ParseBodyFormTest, MultipartLimitsOtherFieldsButNotFiles) {
    // A file larger than both allowances is read past.
    std::string bigFile = std::string(kMultipartFileMemory + 1024, 'f');
    FormResult result = Parse(
        "POST", kMultipart, PieceReader(Field("f", bigFile, "; filename=a") + Field("a", "1") + "--XyZ--", {}, 100000));
    EXPECT_FALSE(result.error) << ErrorText(result);
    EXPECT_EQ(result.values, (Values{{"a", {"1"}}}));

    // Values share one allowance.
    std::string half(kMultipartOtherFields / 2, 'v');
    // Together the two values use up the allowance, and the cost of their headers takes the form
    // over it. The parse after this one shows that one such value alone is accepted.
    result = Parse("POST", kMultipart, Field("a", half) + Field("b", half) + "--XyZ--");
    EXPECT_TRUE(result.values.empty());
    EXPECT_EQ(ErrorText(result), "multipart: message too large");

    result = Parse("POST", kMultipart, Field("a", half) + "--XyZ--");
    EXPECT_FALSE(result.error);

    // So do header blocks, which cannot grow without bound either.
    std::string longHeader = "--XyZ\r\nX-Long: " + std::string(kMultipartOtherFields, 'h');
    result = Parse("POST", kMultipart, longHeader + "\r\n\r\nx\r\n--XyZ--");
    EXPECT_EQ(ErrorText(result), "multipart: message too large");
    // This header line never ends. The limit must stop it while it is being read; otherwise the
    // error would be an unexpected EOF.
    result = Parse("POST", kMultipart, longHeader);
    EXPECT_EQ(ErrorText(result), "multipart: message too large");
}

// A part of the given number of header lines, the last naming the field.
std::string PartWithHeaderLines(const std::string& name, size_t lines) {
    // The Content-Disposition line counts as one, hence lines - 1 fillers. lines must be at least
    // 1, since 0 would wrap around to a huge count.
    return "--XyZ\r\n" + Repeat("a:\r\n", lines - 1) + "Content-Disposition: form-data; name=" + name + "\r\n\r\nv\r\n";
}

TEST(ParseBodyFormTest, MultipartCapsHeaderLinesInAllParts) {
    // Short lines cost little to send and much to keep, so they are counted:
    // 10000 in all parts together, folded continuations included.
    const struct {
        std::string body;
        bool accepted;
    } cases[] = {
        {PartWithHeaderLines("a", kMaxMultipartHeaderLines), true},
        {PartWithHeaderLines("a", kMaxMultipartHeaderLines + 1), false},
        {PartWithHeaderLines("a", kMaxMultipartHeaderLines / 2) +
             PartWithHeaderLines("b", kMaxMultipartHeaderLines / 2),
         true},
        {PartWithHeaderLines("a", kMaxMultipartHeaderLines / 2) +
             PartWithHeaderLines("b", kMaxMultipartHeaderLines / 2 + 1),
         false},
        {"--XyZ\r\nContent-Disposition: form-data;\r\n" + Repeat(" name=a\r\n", kMaxMultipartHeaderLines) + "\r\nv\r\n",
         false},
    };
    // Two halves of 5000 lines make 10000 and pass; 5000 and 5001 do not. In the last row one
    // header is folded over 10000 further lines, which with its first line makes 10001.
    for (const auto& c : cases) {
        FormResult result = Parse("POST", kMultipart, c.body + "--XyZ--");
        // Labelled with the size, as the bodies themselves are too long to print.
        EXPECT_EQ(result.values.empty(), !c.accepted) << c.body.size();
        EXPECT_EQ(ErrorText(result), c.accepted ? "" : "multipart: message too large") << c.body.size();
    }

    // A hostile form of nothing but "a:" lines is refused once the count is
    // spent, long before its end is read.
    std::string hostile = "--XyZ\r\n" + Repeat("a:\r\n", 2'500'000);
    PieceReader reader(hostile);
    FormResult result = Parse("POST", kMultipart, reader);
    EXPECT_TRUE(result.values.empty());
    EXPECT_EQ(ErrorText(result), "multipart: message too large");
    // The cap of 10000 lines is spent after about 40 KB. A tenth of the body is about 1 MB, which
    // leaves ample room for what the parser reads ahead.
    EXPECT_LT(reader.Position(), hostile.size() / 10);
}

TEST(ParseBodyFormTest, MultipartChargesEveryHeaderLineAnOverhead) {
    // The header block: one field line and the blank line that ends it.
    const std::string block = "Content-Disposition: form-data; name=a\r\n\r\n";
    // One overhead only: the blank line that ends the block costs just its two bytes.
    const size_t blockCost = block.size() + kMultipartHeaderLineOverhead;
    // The first value fills the allowance to the last byte, so the delimiters can't be charged to
    // it; one byte more is refused. The third would fit if header lines cost only their length, so
    // it fails only because of the overhead.
    const std::pair<size_t, bool> cases[] = {
        {kMultipartOtherFields - blockCost, true},
        {kMultipartOtherFields - blockCost + 1, false},
        {kMultipartOtherFields - block.size(), false},
    };
    for (const auto& [valueSize, accepted] : cases) {
        FormResult result =
            Parse("POST", kMultipart, "--XyZ\r\n" + block + std::string(valueSize, 'v') + "\r\n--XyZ--");
        EXPECT_EQ(ErrorText(result), accepted ? "" : "multipart: message too large") << valueSize;
    }
}

}  // namespace
}  // namespace platform::http
