// Stream output and formatted output.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "files/files.h"
#include "messages/messages.h"
#include "terminal/terminal.h"

namespace vux {

bool raw_console = false;

namespace {

char* format_buffer = nullptr;
char* large_format_buffer = nullptr;
std::string notices_before_start;

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

// The terminal layer keeps its own output buffer; it goes out first so that
// what reaches the console keeps the order in which it was issued. Text that
// lands on the screen makes the terminal layer forget what the screen shows.
void before_console_stream(std::FILE* stream) {
    if (stream != stdout && stream != stderr) return;
    term_flush();
    if (reaches_screen(stream)) term_text_written();
}

void write_raw(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    if (stream == stderr && !raw_console) notices_before_start.append(text);
}

}  // namespace

const std::string& startup_notices() { return notices_before_start; }

bool standard_output_is_screen() { return term_started() && reaches_screen(stdout); }

bool reaches_screen(std::FILE* stream) {
    struct stat target {}, screen {};
    if (fstat(fileno(stream), &target) != 0 || fstat(term_output_fd(), &screen) != 0) return false;
    if (S_ISCHR(target.st_mode) && S_ISCHR(screen.st_mode)) return target.st_rdev == screen.st_rdev;
    return target.st_dev == screen.st_dev && target.st_ino == screen.st_ino;
}

void put_text(std::FILE* stream, std::string_view text) {
    before_console_stream(stream);
    if (!(raw_console && is_terminal(stream))) {
        write_raw(stream, text);
        return;
    }
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            write_raw(stream, text);
            return;
        }
        write_raw(stream, text.substr(0, lf));
        write_raw(stream, "\n\r");
        text.remove_prefix(lf + 1);
    }
}

void put_char(std::FILE* stream, char c) {
    if (c == '\n') {
        put_line_end(stream);
        return;
    }
    before_console_stream(stream);
    write_raw(stream, std::string_view(&c, 1));
}

void put_line_end(std::FILE* stream) {
    before_console_stream(stream);
    write_raw(stream, "\n");
    if (raw_console && is_terminal(stream)) write_raw(stream, "\r");
}

void init_format_buffer() {
    if (format_buffer == nullptr) format_buffer = static_cast<char*>(allocate(format_buffer_size));
}

char* format_buffer_for(const char* format, std::size_t allowance) {
    std::size_t total = std::strlen(format) + allowance;
    release_if_present(large_format_buffer);
    large_format_buffer = nullptr;
    if (total < format_buffer_size) {
        init_format_buffer();
        return format_buffer;
    }
    large_format_buffer = static_cast<char*>(allocate(total + 1));
    return large_format_buffer;
}

// The allowance of each member bounds what its arguments can add, so the
// formatted text always fits; snprintf keeps that a guarantee.
void put_formatted_str(std::FILE* stream, const char* format, const char* text) {
    std::size_t allowance = std::strlen(text);
    char* buffer = format_buffer_for(format, allowance);
    std::snprintf(buffer, std::strlen(format) + allowance + 1, format, text);
    put_text(stream, buffer);
}

void put_formatted_num(std::FILE* stream, const char* format, int16_t number) {
    constexpr std::size_t allowance = 100;
    char* buffer = format_buffer_for(format, allowance);
    std::snprintf(buffer, std::strlen(format) + allowance + 1, format, int(number));
    put_text(stream, buffer);
}

void put_formatted_2num(std::FILE* stream, const char* format, int16_t first, int16_t second) {
    constexpr std::size_t allowance = 300;
    char* buffer = format_buffer_for(format, allowance);
    std::snprintf(buffer, std::strlen(format) + allowance + 1, format, int(first), int(second));
    put_text(stream, buffer);
}

}  // namespace vux
