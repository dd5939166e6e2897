// The terminal: the screen copy and its drawing operations in ANSI or BIOS
// mode, the console output buffer, keyboard input through the key decoder, and
// the console modes.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string_view>

namespace vux {

enum class ScreenKind { ansi, bios };

// Start codes of term_start.
constexpr int start_ok = 0;
constexpr int start_already_started = 1;
constexpr int start_no_memory = 6;
constexpr int start_bad_screen = 7;

// ---- Drawing operations ------------------------------------------------------------
// Screen text: zero-terminated bytes, character in bits 0-6, standout in bit 7.
int term_start(int16_t& rows, int16_t& columns);
void term_end();
void term_put_text(int first_row, int last_row, int indent, const char* text);
void term_scroll(int first_row, int last_row, int count);
void term_sync(int row, int column);
void term_bell();
bool term_started();

// ---- Console output buffer -----------------------------------------------------------
// Flushes standard output's stdio buffer, then writes the collected terminal
// bytes with one write(2). Called before anything goes to standard output or
// standard error, so bytes reach the terminal in the order they were issued.
void term_flush();
void term_set_output_fd(int fd);  // default 1; tests point it at a pipe

// ---- Keyboard and console ------------------------------------------------------------
// A byte as a signed 8-bit value widened, or -1 at end of input (sticky).
int term_read_key();
bool term_input_ended();  // term_read_key has given -1: no key will ever come again
void console_begin();
void console_end();
void install_signal_handlers();  // SIGTERM, SIGHUP, SIGQUIT give the console back

}  // namespace vux
