// STUB: screen start and end, terminal strings, banner, to be written.
#include "core/core.h"
namespace vux {
int16_t screen_active = 0;
KeyDefinition* term_init_definition = nullptr;
KeyDefinition* term_done_definition = nullptr;
bool term_init_sent = false;
void start_screen() {}
void restore_screen() { screen_active = 0; }
void find_terminal_strings() {}
void send_terminal_string(const std::string&) {}
void send_term_init() {}
void send_term_done() {}
void show_banner() {}
}  // namespace vux
