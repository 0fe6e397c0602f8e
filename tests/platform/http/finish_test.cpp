// A handler may finish its answer before it returns: the answer is then whole
// on the wire while the handler still runs, and later writes fail.
#include <future>

#include <gtest/gtest.h>

#include "tests/support/http/http_test_support.h"
#include "tests/support/test_util.h"

namespace platform::http::testing {
namespace {

TEST(Finish, SendsTheWholeAnswerBeforeTheHandlerReturns) {
    struct Case {
        const char* name;
        std::function<void(ResponseWriter&)> write;
        std::string body;
        bool chunked;
    };
    const Case cases[] = {
        {"short answer with a computed length", [](ResponseWriter& w) { (void)w.Write("{\"status\":\"ok\"}"); },
         "{\"status\":\"ok\"}", false},
        {"flushed answer ends with its last chunk",
         [](ResponseWriter& w) {
             (void)w.Write("first");
             // Sends the headers while the length is still unknown, so the answer has to be
             // chunked; the other cases reach Finish unflushed and get a computed length.
             w.Flush();
             (void)w.Write("second");
         },
         "firstsecond", true},
        {"nothing written", [](ResponseWriter&) {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fulfilled once the client has read the whole answer. The handler waits for it after
        // Finish, so an answer that was complete only after the handler returned would leave both
        // sides waiting instead of passing by luck.
        std::promise<void> answerRead;
        std::shared_future<void> released = answerRead.get_future().share();
        std::promise<std::string> laterWrite;
        // Declared after the promises that its handler uses, so it is destroyed before them.
        TestServer server([&](ResponseWriter& w, Request&) {
            w.Header().Set("Content-Type", "text/plain");
            c.write(w);
            w.Finish();
            released.wait();
            auto result = w.Write("too late");
            laterWrite.set_value(result.error ? result.error->text : "");
        });
        kzr::test::RawConnection client(server.Port());
        client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
        auto response = client.ReadResponse();
        // Must come before the wait on laterWrite below: the handler tries its late write only
        // after this.
        answerRead.set_value();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.chunked, c.chunked);
        // get() blocks until the handler has made its late write, so the check does not race with
        // it.
        EXPECT_EQ(laterWrite.get_future().get(), "http: response already finished");
    }
}

}  // namespace
}  // namespace platform::http::testing
