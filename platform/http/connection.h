// Serves the requests of one connection in the order they arrive, keeping
// the connection while the requests and answers allow it.
#pragma once

#include "platform/http/connection_socket.h"
#include "platform/http/disconnect_watcher.h"
#include "platform/http/handler.h"

namespace platform::http {

void ServeConnection(ConnectionSocket& socket, const Handler& handler, DisconnectWatcher& watcher);

}  // namespace platform::http
