// Program core: entry and exits, start-up, the command loop, help, and the
// screen's start and end with the terminal strings and the banner.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/bindings.h"

namespace vux {

// ---- Entry and exits ----------------------------------------------------------------
extern const char* base_name;  // invocation name without its directory
extern int16_t reporting_memory_exhausted;

int program_main(int argc, char** argv);
void start_up();
[[noreturn]] void terminate_program(int status);
[[noreturn]] void report_memory_exhausted();

// ---- Command loop and help ---------------------------------------------------------------
void command_loop();
void define_command(const Operation& operation);
void show_command(const Operation& operation);
void remove_command(const Operation& operation);
void show_help();
bool help_pause();

// ---- Screen start, terminal strings, banner -------------------------------------------------
extern int16_t screen_active;
extern KeyDefinition* term_init_definition;
extern KeyDefinition* term_done_definition;
extern bool term_init_sent;
constexpr const char* release_string = VUX_RELEASE;  // from the build: one version for all

// `notices`: start-up notices went to standard error; a pause lets them be read.
void start_screen(bool notices);
void restore_screen();
void find_terminal_strings();
// Standard output reaches the terminal the screen is drawn on.
bool standard_output_is_screen();
void send_terminal_string(const std::string& text);
void send_term_init();
void send_term_done();
void prepare_signal_strings();  // the terminal strings as signals send them, made ready
void show_banner();

}  // namespace vux
