// The response writer's rules, seen as the exact bytes a client receives.
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/http/exchange.h"
#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

// Checks that a write is refused as a whole, with a count of 0 and the given text. The ASSERT
// leaves only this helper when there is no error, so the text is not read from an empty optional
// and the calling handler goes on.
void ExpectWriteFails(ResponseWriter& w, std::string_view data, const std::string& text) {
    auto result = w.Write(data);
    EXPECT_EQ(result.count, 0u);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text, text);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(Response, FollowsTheRulesByteForByte) {
    const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n";
    // A case gives a name, the handler and the exact answer, then where needed whether the
    // connection closes, the request and the expected diagnostic. The expected heads list their
    // fields sorted by key, so the order in which a handler sets them does not matter.
    const ExactCase cases[] = {
        {"short body gets a computed length and a sniffed type", [](ResponseWriter& w, Request&) { w.Write("hello"); },
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + plain + "Date: X\r\n\r\nhello"},
        {"nothing written gives Content-Length 0 and no type", [](ResponseWriter& w, Request&) { w.WriteHeader(202); },
         "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nDate: X\r\n\r\n"},
        {"values lose line breaks and blanks, keys are canonical, late headers stay home",
         [](ResponseWriter& w, Request&) {
             // CR and LF each become a space, which gives the two blanks in "a  b"; the blanks and
             // the tab at the ends are cut off. A line break left in place would start a new
             // header line.
             w.Header().Set("x-vxticket", " a\r\nb \t");
             w.Header().Add("X-Multi", "1");
             w.Header().Add("x-multi", "2");
             // This fixes the handler's fields, so X-Late is lost. The head itself still waits:
             // its length of 6 and its type come from the write that follows.
             w.WriteHeader(200);
             w.Header().Set("X-Late", "1");
             w.Write("<html>");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Type: text/html; charset=utf-8\r\nDate: X\r\n"
         "X-Multi: 1\r\nX-Multi: 2\r\nX-Vxticket: a  b\r\n\r\n<html>"},
        {"control characters other than the tab become spaces, other bytes stay",
         [](ResponseWriter& w, Request&) {
             // Built from single characters so that the zero byte does not end the string. The
             // first and last control bytes turn into spaces at the ends and are trimmed, while
             // the tab between d and e stays.
             w.Header().Set("X-Controls",
                            std::string{'\x01', 'a', '\0', 'b', '\x1f', 'c', '\x7f', 'd', '\t', 'e', '\xff', '\x0b'});
             w.WriteHeader(204);
         },
         "HTTP/1.1 204 No Content\r\nDate: X\r\nX-Controls: a b c d\te\xff\r\n\r\n"},
        {"an empty Content-Type is sent empty and nothing is sniffed",
         [](ResponseWriter& w, Request&) {
             // A key that is present counts as the handler's choice even when its value is empty.
             w.Header().Set("Content-Type", "");
             w.Write("<html>");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Type: \r\nDate: X\r\n\r\n<html>"},
        {"a Content-Encoding stops sniffing",
         [](ResponseWriter& w, Request&) {
             // Sniffing would describe the compressed bytes and not the content inside them.
             w.Header().Set("Content-Encoding", "gzip");
             w.Write("\x1F\x8B\x08");
         },
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\nDate: X\r\n\r\n\x1F\x8B\x08"},
        {"a second status is dropped with a diagnostic",
         [](ResponseWriter& w, Request&) {
             // The first status stands: the client gets 201, and the later 500 leaves only the
             // diagnostic.
             w.WriteHeader(201);
             w.WriteHeader(500);
         },
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nDate: X\r\n\r\n", false, kGet,
         "http: superfluous response.WriteHeader call"},
        {"an invalid Content-Length is dropped with a diagnostic",
         [](ResponseWriter& w, Request&) {
             // The value is not read as 12 up to the x; it is dropped entirely and the computed
             // length of 3 takes its place.
             w.Header().Set("Content-Length", "12x");
             w.Write("abc");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + plain + "Date: X\r\n\r\nabc", false, kGet,
         "http: invalid Content-Length of \"12x\""},
        {"a declared length refuses an overlong write whole and takes one that fits",
         [](ResponseWriter& w, Request&) {
             // A refused write uses up none of the declared length: after "abcd" fails, all 3
             // bytes are still free for "abc", and then even one more byte is too many.
             w.Header().Set("Content-Length", "3");
             ExpectWriteFails(w, "abcd", "http: wrote more than the declared Content-Length");
             EXPECT_TRUE(w.Write("abc").ok());
             ExpectWriteFails(w, "d", "http: wrote more than the declared Content-Length");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + plain + "Date: X\r\n\r\nabc"},
        {"a body short of its declared length closes the connection",
         [](ResponseWriter& w, Request&) {
             // Only 3 of 10 bytes come. On a kept connection the client would take the next answer
             // for the missing 7, so the close has to mark the end.
             w.Header().Set("Content-Length", "10");
             w.Write("abc");
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n" + plain + "Date: X\r\n\r\nabc", true},
        {"2048 bytes still get a computed length", [](ResponseWriter& w, Request&) { w.Write(Repeat('a', 2048)); },
         "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n" + plain + "Date: X\r\n\r\n" + Repeat('a', 2048)},
        {"2049 bytes are chunked",
         [](ResponseWriter& w, Request&) {
             // The two writes together pass 2048 by one byte. They still leave as a single chunk,
             // as 801 in hexadecimal is 2049.
             w.Write(Repeat('a', 2000));
             w.Write(Repeat('b', 49));
         },
         "HTTP/1.1 200 OK\r\n" + plain + "Date: X\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + Repeat('a', 2000) +
             Repeat('b', 49) + "\r\n0\r\n\r\n"},
        {"a flushed answer is chunked",
         [](ResponseWriter& w, Request&) {
             w.Write("a");
             // The flush sends the head before the total is known, so no length can be given, and
             // each side of the flush becomes a chunk of its own.
             w.Flush();
             w.Write("b");
         },
         "HTTP/1.1 200 OK\r\n" + plain + "Date: X\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n1\r\nb\r\n0\r\n\r\n"},
        {"flushed chunks written together are framed one by one",
         [](ResponseWriter& w, Request&) {
             // The second argument is the chunk size: 11 bytes in fives give 5, 5 and 1. The short
             // rest "c" is not filled up from the next call, whose 40 bytes in twos give 20
             // chunks.
             EXPECT_TRUE(w.WriteFlushed(Repeat('a', 5) + Repeat('b', 5) + "c", 5).ok());
             EXPECT_TRUE(w.WriteFlushed(Repeat('d', 40), 2).ok());
         },
         "HTTP/1.1 200 OK\r\n" + plain + "Date: X\r\nTransfer-Encoding: chunked\r\n\r\n5\r\naaaaa\r\n5\r\nbbbbb\r\n" +
             "1\r\nc\r\n" +
             [] {
                 std::string chunks;
                 for (int i = 0; i < 20; ++i) chunks += "2\r\ndd\r\n";
                 return chunks;
             }() +
             "0\r\n\r\n"},
        {"flushed chunks under a declared length go unframed",
         [](ResponseWriter& w, Request&) {
             // The declared length already marks the end of the body, so the pieces of 2 leave no
             // trace in the bytes.
             w.Header().Set("Content-Length", "6");
             EXPECT_TRUE(w.WriteFlushed("abcdef", 2).ok());
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n" + plain + "Date: X\r\n\r\nabcdef"},
        {"HEAD of flushed chunks sends the head alone",
         [](ResponseWriter& w, Request&) { EXPECT_TRUE(w.WriteFlushed(Repeat('a', 30), 4).ok()); },
         "HTTP/1.1 200 OK\r\n" + plain + "Date: X\r\n\r\n", false, kHead},
        {"HEAD gets the headers of a short answer and no body",
         [](ResponseWriter& w, Request&) { EXPECT_TRUE(w.Write("hello").ok()); },
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + plain + "Date: X\r\n\r\n", false, kHead},
        {"HEAD of a long answer has neither length nor chunking",
         [](ResponseWriter& w, Request&) { EXPECT_TRUE(w.Write(Repeat('a', 3000)).ok()); },
         "HTTP/1.1 200 OK\r\n" + plain + "Date: X\r\n\r\n", false, kHead},
        {"HEAD with nothing written has no length", [](ResponseWriter&, Request&) {},
         "HTTP/1.1 200 OK\r\nDate: X\r\n\r\n", false, kHead},
        {"HEAD counts writes against a declared length",
         [](ResponseWriter& w, Request&) {
             // The refused write leaves nothing to sniff, so no Content-Type appears. The declared
             // length is kept, and sending no body against it does not close the connection,
             // because an answer to HEAD has none.
             w.Header().Set("Content-Length", "2");
             ExpectWriteFails(w, "abc", "http: wrote more than the declared Content-Length");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nDate: X\r\n\r\n", false, kHead},
        {"204 carries no body and no length",
         [](ResponseWriter& w, Request&) {
             // The declared 5 is removed, not just left unfilled: a client must not wait for a
             // body that a 204 cannot have.
             w.Header().Set("Content-Length", "5");
             w.WriteHeader(204);
             ExpectWriteFails(w, "x", "http: request method or response status code does not allow body");
         },
         "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n"},
        {"304 carries no body but keeps a declared length",
         [](ResponseWriter& w, Request&) {
             // Unlike the 204, the length of 10 goes out here, as it describes the content the
             // client already holds. No body bytes are owed, so the connection stays open.
             w.Header().Set("Content-Length", "10");
             w.WriteHeader(304);
             ExpectWriteFails(w, "x", "http: request method or response status code does not allow body");
         },
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\nDate: X\r\n\r\n"},
        {"HTTP/1.0 is answered in HTTP/1.0 and closed", [](ResponseWriter& w, Request&) { w.Write("hi"); },
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n" + plain + "Date: X\r\n\r\nhi", true, "GET / HTTP/1.0\r\n\r\n"},
        {"HTTP/1.0 asking for keep-alive is kept", [](ResponseWriter& w, Request&) { w.Write("hi"); },
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n" + plain + "Date: X\r\n\r\nhi", false,
         "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
        {"HTTP/1.0 without a length ends at the close",
         [](ResponseWriter& w, Request&) {
             // HTTP/1.0 knows no chunks, and the flush rules out a computed length. Only the close
             // can end the body, so the client's wish for keep-alive is not met.
             w.Write("a");
             w.Flush();
             w.Write("b");
         },
         "HTTP/1.0 200 OK\r\n" + plain + "Date: X\r\n\r\nab", true, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
        {"a request asking to close gets Connection: close", [](ResponseWriter& w, Request&) { w.Write("x"); },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n" + plain + "Date: X\r\n\r\nx", true,
         "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"},
        {"a handler's Connection: close closes",
         [](ResponseWriter& w, Request&) {
             // The handler's field is more than text in the head: it also decides what happens to
             // the connection.
             w.Header().Set("Connection", "close");
             w.Write("x");
         },
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n" + plain + "Date: X\r\n\r\nx", true},
        {"an unknown status has a made-up reason", [](ResponseWriter& w, Request&) { w.WriteHeader(599); },
         "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\nDate: X\r\n\r\n"},
    };
    ExpectExactAnswers(cases);
}

TEST(Response, InvalidContentLengthsAreDropped) {
    // An empty or blank value is invalid too, not treated as absent, and the twenty nines are too
    // large for 64 bits. In each case the computed length of 3 replaces the value, and the
    // diagnostic quotes it unchanged.
    for (std::string value : {"-1", "+3", "", " ", "1 2", "0x10", "99999999999999999999"}) {
        auto outcome = Exchange(
            [&](ResponseWriter& w, Request&) {
                w.Header().Set("Content-Length", value);
                w.Write("abc");
            },
            kGet);
        EXPECT_NE(outcome.raw.find("\r\nContent-Length: 3\r\n"), std::string::npos) << value;
        EXPECT_NE(outcome.diagnostics.find("http: invalid Content-Length of \"" + value + "\"\n"), std::string::npos)
            << value;
    }
    auto padded = Exchange(
        [](ResponseWriter& w, Request&) {
            // Blanks around the number are allowed, unlike the blank inside "1 2" above.
            w.Header().Set("Content-Length", " 3 ");
            w.Write("abc");
        },
        kGet);
    EXPECT_EQ(padded.diagnostics, "");
    EXPECT_FALSE(padded.closed);
}

TEST(Response, FlushSendsTheChunkAtOnce) {
    // Outlives the server declared after it, because the handler waits on it.
    std::promise<void> clientSawChunk;
    TestServer server([&](ResponseWriter& w, Request&) {
        w.Write("first");
        w.Flush();
        // The handler is held between its two writes, so the client can see "first" only if the
        // flush really sent it.
        clientSawChunk.get_future().wait_for(kzr::test::kGuard);
        w.Write("second");
    });
    kzr::test::RawConnection client(server.Port());
    client.Send(kGet);
    std::string received;
    while (received.find("\r\n\r\n5\r\nfirst\r\n") == std::string::npos) {
        std::string more = client.ReadSome();
        // An empty read means nothing more is coming; without this stop the loop would never end.
        ASSERT_FALSE(more.empty()) << received;
        received += more;
    }
    // The handler has not been released yet, so the second piece cannot have been written.
    EXPECT_EQ(received.find("second"), std::string::npos);
    clientSawChunk.set_value();
    received += client.ReadSome();
    while (!received.ends_with("0\r\n\r\n")) {
        std::string more = client.ReadSome();
        ASSERT_FALSE(more.empty()) << received;
        received += more;
    }
    EXPECT_TRUE(received.ends_with("\r\n\r\n5\r\nfirst\r\n6\r\nsecond\r\n0\r\n\r\n")) << received;
}

TEST(Response, AFailedWriteFailsEveryLaterWrite) {
    // Carries the error texts from the handler to the test, which must not read them before the
    // handler is done.
    std::promise<std::vector<std::string>> errors;
    TestServer server([&](ResponseWriter& w, Request& r) {
        r.Context()->WaitFor(kzr::test::kGuard);  // until the client has gone
        std::string chunk(64 << 10, 'x');
        std::vector<std::string> seen;
        // The first writes after the client has gone can still succeed, as the system accepts
        // bytes before it learns of the reset. The loop therefore repeats until an error shows,
        // but for at most 4096 chunks of 64 KiB, 256 MiB in all.
        for (int i = 0; i < 4096 && seen.empty(); ++i) {
            auto result = w.Write(chunk);
            w.Flush();
            if (result.error) seen.push_back(result.error->text);
        }
        // A single byte is tried after the failure. If it succeeded, "no error" would be recorded
        // and the comparison at the end would fail.
        auto later = w.Write("y");
        seen.push_back(later.error ? later.error->text : "no error");
        errors.set_value(seen);
    });
    {
        // The connection lives only in this block; its end closes the socket, which the waiting
        // handler notices through its context.
        kzr::test::RawConnection client(server.Port());
        client.Send(kGet);
    }
    auto seen = errors.get_future().get();
    // Both entries are needed before they are indexed; if no write in the loop had failed there
    // would be only one.
    ASSERT_EQ(seen.size(), 2u);
    // Which of the two reasons appears depends on timing in the system, and the ports change from
    // run to run.
    EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(write tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: write: )"
                                                     R"((broken pipe|connection reset by peer))")))
        << seen[0];
    // The same text, ports and reason included, shows that the writer keeps its first error and
    // repeats it.
    EXPECT_EQ(seen[1], seen[0]);
}

}  // namespace
}  // namespace platform::http::testing
