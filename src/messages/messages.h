// Messages: stream output with the raw-console line-feed rule, formatted
// output, and the numbered messages of the messages file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vux {

// ---- Stream output ----------------------------------------------------------
// Set once the console is in raw mode; from then on a line feed written to a
// terminal stream is followed by a carriage return.
extern bool raw_console;

// The stream writes to the terminal the screen is drawn on.
bool reaches_screen(std::FILE* stream);
bool standard_output_is_screen();  // the screen is started and standard output reaches it
// What went to standard error before the console was raw: the start-up notices,
// which the start-up pause shows on the screen.
const std::string& startup_notices();
void put_text(std::FILE* stream, std::string_view text);
void put_char(std::FILE* stream, char c);
void put_line_end(std::FILE* stream);

constexpr std::size_t format_buffer_size = 600;
void init_format_buffer();
char* format_buffer_for(const char* format, std::size_t allowance);  // room for length + allowance + 1

void put_formatted_str(std::FILE* stream, const char* format, const char* text);
void put_formatted_num(std::FILE* stream, const char* format, int16_t number);
void put_formatted_2num(std::FILE* stream, const char* format, int16_t first, int16_t second);

// ---- Messages file ------------------------------------------------------------
// Numbered texts read on demand from the messages file; a number that cannot
// be found gives " (message N) ".
void init_messages();
const char* message_text(int16_t number);  // valid until the next call
void put_message(std::FILE* stream, int16_t number);

// The message argument buffer: message `number` used as a format for the
// listed arguments, sized to the whole result. A text whose conversions do not
// take exactly those arguments (a user-edited file) is given unformatted.
const char* format_numbered_message(int16_t number, const char* name);
const char* format_numbered_message(int16_t number, const char* name, char byte);


}  // namespace vux
