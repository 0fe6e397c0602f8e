// The service and MongoDB stand-in runners of the neighbouring test folders,
// built into this test binary as well.
#include "tests/dodozadi/db/mongo_standin.cpp"
#include "tests/dodozadi/streaming/service.cpp"
