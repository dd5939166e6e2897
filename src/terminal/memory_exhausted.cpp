// The one way out when memory runs out.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "terminal/terminal.h"

namespace vux {

bool reporting_memory_exhausted = false;

// What is drawn reaches the terminal first. Should that run out of memory as
// well, the second report ends at once: either way the terminal gets back its
// modes and [term-done] from the bytes prepared for the signal handlers, and
// the text goes straight to standard error, once.
void report_memory_exhausted() {
    const bool first = !reporting_memory_exhausted;
    reporting_memory_exhausted = true;
    if (first) {
        term_flush();
        std::fflush(stdout);
    }
    console_abandon();
    constexpr char text[] = "*** Sorry, memory exhausted\n";
    (void)!write(2, text, sizeof text - 1);
    std::_Exit(255);
}

}  // namespace vux
