// Called before anything that may make the calling thread wait (a receive
// that finds no bytes, a send the socket cannot take, a flush, a long
// sendfile, the use of a request's Context). A thread that runs a handler
// inline on its event loop hands the loop to another thread first, so the
// loop's other connections are never held up; elsewhere it does nothing.
// Returns false when the caller owns its loop and no thread could take it
// (the process's thread budget is spent): the caller must not wait then, and
// fails what it was about to wait for instead.
#pragma once

namespace platform::http {

[[nodiscard]] bool BeforeBlocking();

}  // namespace platform::http
