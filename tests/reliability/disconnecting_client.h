// Clients that go away at random points of a request: part-way through
// sending it, right after it, or after reading part of the answer, closing
// either gracefully or with a reset.
#pragma once

#include <string>
#include <vector>

namespace kzr::reliability {

// Runs `count` clients, several at a time, each sending one of `requests`
// (picked at random) to 127.0.0.1:port and leaving at a random point within
// the first `maxRead` bytes of the answer. The requests must ask for the
// connection to close after the answer. The seed makes a run repeatable.
void RunDisconnectingClients(int port, const std::vector<std::string>& requests, int count, size_t maxRead,
                             unsigned seed = 7);

}  // namespace kzr::reliability
