// Messages: stream output with the raw-console line-feed rule, formatted
// output, and the numbered messages of the messages file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vux {

// ---- Stream output ----------------------------------------------------------
// Set once the console is in raw mode; from then on a line feed written to a
// terminal stream is followed by a carriage return.
extern int16_t raw_console;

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
void init_messages();
const char* message_text(int16_t number);  // valid until the next call
void put_message(std::FILE* stream, int16_t number);

}  // namespace vux
