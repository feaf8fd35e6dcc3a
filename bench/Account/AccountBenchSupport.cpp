// The test signer and loopback server, built into the benchmark (which does not link the test support library).
#include "tests/support/LoopbackHttpServer.cpp"
#include "tests/support/TestJwtSigner.cpp"
