// Messages: stream output with the raw-console line-feed rule, formatted
// output, and the numbered messages of the messages file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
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

// ---- Start-up notices ---------------------------------------------------------
// What goes to standard error from the start of start-up until the console is
// raw: the start-up pause shows it on the screen. When standard error is itself
// a terminal the text waits for that pause (or for a start that fails) and is not
// written; otherwise it is written as well.
struct StartupNotice {
    std::string text;     // one line, without its line end
    bool report = false;  // a report line (a bad line of the key file)
};
void collect_startup_notices();
void stop_collecting_notices();
bool startup_notices_held();  // standard error is a terminal: the text has not been written
// Once collecting has stopped: the notices went in full to standard error that
// is a file or a pipe, where someone can read them (not the null device).
bool startup_notices_written();
std::span<const StartupNotice> startup_notices();
// A line of a report that can run to any length (the bad lines of a key file):
// standard error takes each as it comes; the start-up notices keep only the
// first ones and count the rest.
void put_report_line(std::string_view line);
long report_lines_left_out();  // report lines the start-up notices did not keep
// Text bound for a terminal, with every control byte but line feed and tab in
// caret form (^[, ^? for DEL), and the C1 bytes 0x80-0x9F that are not part
// of a well-formed UTF-8 character in octal (\233).
std::string shown_on_terminal(std::string_view text);
// On a terminal, the text as shown_on_terminal gives it; elsewhere byte for byte.
void put_text(std::FILE* stream, std::string_view text);
void put_char(std::FILE* stream, char c);
void put_line_end(std::FILE* stream);

// The printf-style text, whole: the string takes the length the text needs.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

// ---- Messages file ------------------------------------------------------------
// Numbered texts read on demand from the messages file; a number that cannot
// be found gives " (message N) ".
std::string message_text(int16_t number);
void put_message(std::FILE* stream, int16_t number);

// Message `number` used as a format for the listed arguments. A text whose conversions do not
// take exactly those arguments (a user-edited file) is given unformatted.
std::string format_numbered_message(int16_t number, const char* name);
std::string format_numbered_message(int16_t number, const char* name, char byte);


}  // namespace vux
