// The service, MongoDB stand-in and jarvault runners of the neighbouring test
// folders, built into this test binary as well.
#include "tests/dodozadi/db/mongo_standin.cpp"
#include "tests/dodozadi/streaming/service.cpp"
#include "tests/jarvault/jarvault_server.cpp"
