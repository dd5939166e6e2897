// Every unit test runs under one terminal type, whatever TERM the tests were
// started with, so that the bytes they check are those of a known entry. A test
// that needs another sets TERM and calls term_reset_for_tests.
#include <cstdlib>

namespace {

const bool pinned = [] { return setenv("TERM", "xterm", 1) == 0; }();

}  // namespace
