// STUB: keyboard and console, to be written.
#include "terminal/terminal.h"
namespace vux {
int term_read_key() { return -1; }
bool term_input_ended() { return true; }
void console_begin() {}
void console_end() {}
void install_signal_handlers() {}
}  // namespace vux
