/*
 * Runs up to 16 threads that share one counter of clients still to start. Each thread takes a
 * number, picks a request and plays one client, until the count is used up. A client sends part or
 * all of its request, perhaps reads some of the answer, then closes.
 */
#include "tests/reliability/disconnecting_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/support/test_util.h"

namespace kzr::reliability {
namespace {

constexpr int kClientsAtOnce = 16;

void leave(test::RawConnection& connection, bool reset) {
    if (reset) {
        // A zero linger time makes the close send a reset instead of the normal shutdown.
        linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(connection.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    connection.Close();
}

void runClient(int port, const std::string& request, std::mt19937& random, size_t maxRead) {
    test::RawConnection connection(port);
    bool reset = random() % 2 == 0;
    switch (random() % 3) {
        case 0:  // part of the request
            // The remainder is below the size, so the request is always cut short, possibly to
            // nothing; it must not be empty.
            connection.Send(std::string_view(request).substr(0, random() % request.size()));
            break;
        case 1:  // the whole request, nothing read
            connection.Send(request);
            break;
        default: {  // part of the answer
            connection.Send(request);
            size_t wanted = 1 + random() % maxRead;
            for (size_t read = 0; read < wanted;) {
                std::string more = connection.ReadSome();
                if (more.empty()) break;
                read += more.size();
            }
        }
    }
    leave(connection, reset);
}

}  // namespace

void RunDisconnectingClients(int port, const std::vector<std::string>& requests, int count, size_t maxRead,
                             unsigned seed) {
    std::atomic<int> next = 0;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < std::min(kClientsAtOnce, count); ++worker) {
        workers.emplace_back([&, worker] {
            // Each thread has its own generator, since sharing one would be a data race.
            std::mt19937 random(seed + worker);
            while (next++ < count) runClient(port, requests[random() % requests.size()], random, maxRead);
        });
    }
    for (auto& worker : workers) worker.join();
}

}  // namespace kzr::reliability
