// What handlers see of requests: target parts, headers, streamed bodies,
// "100 Continue", leftover bodies, pipelining and malformed input.
#include <poll.h>

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/http/exchange.h"
#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

using kzr::test::RawConnection;

// Collects a body until the reader reports an error. The bytes of a read are appended before its
// error is looked at, since both may come in one result. The end of input simply ends the loop;
// another error is added as "<text>", so an echoed answer shows both what arrived and why it
// stopped.
std::string ReadAll(io::Reader& reader, size_t piece) {
    std::string all;
    std::vector<char> buffer(piece);
    for (;;) {
        auto result = reader.Read(buffer);
        all.append(buffer.data(), result.count);
        if (result.error) {
            if (!result.error->Is(ErrorKind::EndOfInput)) all += "<" + result.error->text + ">";
            return all;
        }
    }
}

// Answers every request with its body, read in small pieces.
void Echo(ResponseWriter& w, Request& r) { w.Write(ReadAll(r.Body(), 3)); }

TEST(Request, SplitsTheTarget) {
    struct Case {
        std::string target, path, rawPath, rawQuery;
        bool hasQuery;
        std::string uri;
    };
    // %2F becomes a slash in Path, so only RawPath still tells it from a separator. The query is
    // kept undecoded, which is why "%zz" does no harm here. HasQuery separates "/p?" from "/p",
    // whose RawQuery is empty in both. For an absolute target, RequestURI leaves out scheme and
    // host while Target keeps them.
    const Case cases[] = {
        {"/a%20b/c%2Fd?x=1&y=%zz", "/a b/c/d", "/a%20b/c%2Fd", "x=1&y=%zz", true, "/a%20b/c%2Fd?x=1&y=%zz"},
        {"/p?", "/p", "/p", "", true, "/p?"},
        {"/p", "/p", "/p", "", false, "/p"},
        {"/p?a?b", "/p", "/p", "a?b", true, "/p?a?b"},
        {"http://example.com/q%41?z", "/qA", "/q%41", "z", true, "/q%41?z"},
    };
    for (const auto& c : cases) {
        // The handler copies the request out, so its fields can be checked once the exchange is
        // over.
        Request seen;
        Exchange([&](ResponseWriter&, Request& r) { seen = r; }, "GET " + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(seen.Target, c.target);
        EXPECT_EQ(seen.Path, c.path) << c.target;
        EXPECT_EQ(seen.RawPath, c.rawPath) << c.target;
        EXPECT_EQ(seen.RawQuery, c.rawQuery) << c.target;
        EXPECT_EQ(seen.HasQuery, c.hasQuery) << c.target;
        EXPECT_EQ(seen.RequestURI(), c.uri) << c.target;
    }
}

TEST(Request, CarriesMethodProtocolAndHeaders) {
    Request seen;
    Exchange([&](ResponseWriter&, Request& r) { seen = r; },
             "PoSt /x HTTP/1.0\r\nHost: example\r\nX-Rep: 1\r\nx-rep:  2 \r\nContent-Length: 0\r\n\r\n");
    // The method keeps its case, unlike header keys: X-Rep and x-rep land under one key, in order,
    // with the blanks around "2" removed.
    EXPECT_EQ(seen.Method, "PoSt");
    EXPECT_EQ(seen.Proto, "HTTP/1.0");
    EXPECT_EQ(seen.ProtoMajor, 1);
    EXPECT_EQ(seen.ProtoMinor, 0);
    EXPECT_EQ(seen.Host, "example");
    EXPECT_TRUE(seen.RemoteAddr.starts_with("127.0.0.1:")) << seen.RemoteAddr;
    EXPECT_EQ(seen.Headers.Get("X-REP"), "1");
    EXPECT_EQ(seen.Headers.Values("x-rep"), (std::vector<std::string>{"1", "2"}));
}

TEST(Request, CopiesWithAnotherContextShareALargeHeadsFields) {
    // A head of many fields is the one worth sharing; a copy of it costs no copy of its fields.
    std::string fields;
    // The loop is bounded by bytes and not by fields; at 18 to 20 bytes a line it yields about 400
    // fields.
    for (int i = 0; fields.size() < 8192; ++i) fields += "X-Field-" + std::to_string(i) + ": value\r\n";
    bool shared = false;
    std::string last;
    Exchange(
        [&](ResponseWriter&, Request& r) {
            auto copy = r.WithContext(sync::Context::Background());
            // The addresses must be compared before the Set below, which gives the copy fields of
            // its own and must leave the request's value alone.
            shared = (*copy->Headers.begin()).key.data() == (*r.Headers.begin()).key.data();
            copy->Headers.Set("X-Field-0", "changed");
            last = r.Headers.Get("X-Field-0");
        },
        "GET / HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n");
    EXPECT_TRUE(shared);
    EXPECT_EQ(last, "value");
}

TEST(Request, StreamsLengthAndChunkedBodies) {
    auto sized = Exchange(Echo, "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world");
    EXPECT_TRUE(sized.raw.ends_with("\r\n\r\nhello world")) << sized.raw;
    EXPECT_FALSE(sized.closed);

    // The chunk extension and the trailer do not reach the handler: 5 and 6 bytes of data make the
    // same 11 as the sized body.
    auto chunked = Exchange(Echo,
                            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_TRUE(chunked.raw.ends_with("\r\n\r\nhello world")) << chunked.raw;
    EXPECT_FALSE(chunked.closed);

    // "XX" stands where the line break after the 5 data bytes belongs. The handler still gets
    // "hello" before the error, and as the end of the body can no longer be found, the connection
    // cannot be used again.
    auto broken = Exchange(Echo, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n");
    EXPECT_NE(broken.raw.find("hello<http: malformed request body"), std::string::npos) << broken.raw;
    EXPECT_TRUE(broken.closed);

    // Bounded memory: a chunk line longer than the body buffer is refused.
    auto endless =
        Exchange(Echo, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(40 << 10, 'e') +
                           "\r\nhello\r\n0\r\n\r\n");
    // The extension alone takes 40 << 10 = 40960 bytes. Only the start of the answer is printed on
    // failure, to keep the log readable.
    EXPECT_NE(endless.raw.find("<http: malformed request body: chunk line or trailer too long>"), std::string::npos)
        << endless.raw.substr(0, 200);
    EXPECT_TRUE(endless.closed);
}

TEST(Request, BodyArrivingInPiecesReadsTheSame) {
    const std::string request = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    TestServer server(Echo);
    // The cut runs from 1 to size - 1, so neither part is empty, and falls inside the head, the
    // chunk lines and the data in turn. Each cut gets its own connection. TCP may still join the
    // two sends, so a cut marks where a split can happen, not where it must.
    for (size_t cut = 1; cut < request.size(); ++cut) {
        RawConnection client(server.Port());
        client.Send(request.substr(0, cut));
        client.Send(request.substr(cut));
        EXPECT_EQ(client.ReadResponse().body, "abcde") << cut;
    }
}

TEST(Request, ContinueGoesOutAtTheFirstBodyRead) {
    // Declared before the server and so destroyed after it, since the handler refers to both.
    std::promise<void> started, proceed;
    TestServer server([&](ResponseWriter& w, Request& r) {
        started.set_value();
        // The handler stays here while the client looks at its socket. The wait has a limit, so a
        // client that gives up early cannot hold the handler for good.
        proceed.get_future().wait_for(kzr::test::kGuard);
        Echo(w, r);
    });
    RawConnection client(server.Port());
    client.Send("PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    started.get_future().wait();
    pollfd readable{client.Fd(), POLLIN, 0};
    // With a timeout of 0 poll only looks: a result of 0 means nothing is readable. The handler
    // has started but not yet touched the body, so an early "100 Continue" would be caught here.
    EXPECT_EQ(::poll(&readable, 1, 0), 0) << "something was sent before the handler read the body";
    proceed.set_value();
    // The interim answer is read before the body is sent, as a client using Expect would do; the
    // final answer then follows on the same connection.
    auto interim = client.ReadResponse();
    EXPECT_EQ(interim.raw, "HTTP/1.1 100 Continue\r\n\r\n");
    client.Send("data");
    auto response = client.ReadResponse();
    EXPECT_EQ(response.body, "data");
    EXPECT_FALSE(response.hasHeader("Connection"));
}

// No "100 Continue" goes out because the body is never read. The client may or may not send its 4
// bytes after the 409, so the server could not tell where the next request begins.
TEST(Request, AnAnswerWithoutReadingAWaitingBodyCloses) {
    auto outcome = Exchange([](ResponseWriter& w, Request&) { w.WriteHeader(409); },
                            "PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(outcome.raw, "HTTP/1.1 409 Conflict\r\nConnection: close\r\nContent-Length: 0\r\nDate: X\r\n\r\n");
    EXPECT_TRUE(outcome.closed);
}

TEST(Request, UnreadBodiesUpTo256KiBAreDrainedLargerOnesClose) {
    auto ignore = [](ResponseWriter& w, Request&) { w.Write("ok"); };
    std::string small(256 << 10, 'x');
    auto drained =
        Exchange(ignore, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n" + small);
    EXPECT_FALSE(drained.closed);

    // A chunked body declares no length, so this short one has to be read to its end before the
    // connection can be kept.
    auto chunked = Exchange(ignore, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_FALSE(chunked.closed);

    // The head alone: the server decides from the declared length.
    auto large =
        Exchange(ignore, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(small.size() + 1) + "\r\n\r\n");
    // One byte more, 262145 instead of 262144, is enough for the close, and the answer comes
    // although no body byte was sent.
    EXPECT_NE(large.raw.find("\r\nConnection: close\r\n"), std::string::npos) << large.raw;
    EXPECT_TRUE(large.closed);
}

TEST(Request, PipelinedRequestsAreAnsweredInOrder) {
    TestServer server([](ResponseWriter& w, Request& r) { w.Write(r.Path + ":" + ReadAll(r.Body(), 64)); });
    RawConnection client(server.Port());
    // All three requests go out in one send. Nothing but the Content-Length of 4 separates "body"
    // from the GET behind it, so a body reader taking more than its share would damage the third
    // request.
    client.Send("GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbodyGET /3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, "/1:");
    EXPECT_EQ(client.ReadResponse().body, "/2:body");
    EXPECT_EQ(client.ReadResponse().body, "/3:");
}

TEST(Request, MalformedRequestsGet400AndTheClose) {
    // The whole answer is compared: it has neither Date nor Content-Length, so its body ends at
    // the close.
    const std::string bad =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
        "400 Bad Request";
    // Two different lengths, or a length beside chunked, leave the end of the body in doubt and
    // are refused. In "a\001b" the octal escape stops after three digits, so the value holds one
    // control byte between a and b.
    for (std::string request : {
             "GARBAGE\r\n\r\n",
             "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
             "GET /%zz HTTP/1.1\r\n\r\n",
             "GET relative HTTP/1.1\r\n\r\n",
             "GET / HTTP/2.0\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: a\001b\r\n\r\n",
             "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
             "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
             "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
             "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n",
             // HTTP/1.0 has no transfer codings: the framing is faulty.
             "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
             "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             "POST / HTTP/1.0\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
         }) {
        // Stays false if the request is refused before any handler runs.
        bool called = false;
        auto outcome = Exchange([&](ResponseWriter&, Request&) { called = true; }, request);
        EXPECT_EQ(outcome.raw, bad) << request;
        EXPECT_TRUE(outcome.closed) << request;
        EXPECT_FALSE(called) << request;
    }
}

TEST(Request, HeadsOver1MiBGet431) {
    // The request line, field name and line breaks add 27 bytes to the value. The first head is
    // thus 1048503 bytes, 73 below 1 MiB, and the second is 27 above it; the exact border is not
    // tested.
    auto header = [](size_t size) { return "GET / HTTP/1.1\r\nX-Big: " + std::string(size, 'b') + "\r\n\r\n"; };
    auto fits = Exchange([](ResponseWriter& w, Request&) { w.Write("ok"); }, header((1 << 20) - 100));
    EXPECT_TRUE(fits.raw.ends_with("\r\n\r\nok")) << fits.raw.substr(0, 100);

    auto large = Exchange([](ResponseWriter& w, Request&) { w.Write("ok"); }, header(1 << 20));
    EXPECT_EQ(large.raw,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n431 Request Header Fields Too Large");
    EXPECT_TRUE(large.closed);
}

}  // namespace
}  // namespace platform::http::testing
