// STUB: screen output, to be written.
#include "terminal/terminal.h"
namespace vux {
int term_start(int16_t&, int16_t&) { return start_no_memory; }
void term_end() {}
void term_put_text(int, int, int, const char*) {}
void term_scroll(int, int, int) {}
void term_sync(int, int) {}
void term_bell() {}
bool term_started() { return false; }
void term_flush() {}
void term_set_output_fd(int) {}
}  // namespace vux
