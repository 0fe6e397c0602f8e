// The HTTP server under benchmark: "/" answers a fixed 15-byte body,
// "/chunks?mib=N" streams N MiB as flushed 4096-byte chunks.
//   hello_server PORT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/http/server.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    platform::http::Server server([](platform::http::ResponseWriter& w, platform::http::Request& r) {
        if (r.Path != "/chunks") {
            w.Write("Hello, World!\r\n");
            return;
        }
        const std::string chunk(4096, 'x');
        size_t count = std::strtoull(r.FormValue("mib").c_str(), nullptr, 10) << 8;
        for (size_t i = 0; i < count && w.Write(chunk).ok(); ++i) w.Flush();
    });
    auto status = server.Listen(std::string("127.0.0.1:") + argv[1]);
    if (status) status = server.Serve();
    std::fprintf(stderr, "%s\n", status.error().text.c_str());
    return 1;
}
