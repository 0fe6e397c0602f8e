// The jarvault runner of the neighbouring test folder, built into this test
// binary as well.
#include "tests/jarvault/jarvault_server.cpp"  // NOLINT(bugprone-suspicious-include)
