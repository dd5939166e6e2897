// STUB: command loop and help, to be written.
#include "core/core.h"
namespace vux {
void command_loop() {}
void define_command(const Operation&) {}
void show_command(const Operation&) {}
void remove_command(const Operation&) {}
void show_help() {}
bool help_pause() { return false; }
}  // namespace vux
