// Stream output and formatted output.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "files/files.h"
#include "messages/messages.h"
#include "terminal/terminal.h"

namespace vux {

bool raw_console = false;

namespace {

// A key file can hold any number of bad lines: the start-up pause shows no more
// than three screens, so no more than this are kept for it. The rest are counted.
constexpr std::size_t report_lines_kept = 1000;

struct NoticeStore {
    bool collecting = false;     // start-up has begun and the console is not raw yet
    bool held = false;           // standard error is a terminal: the screen shows the text
    std::vector<StartupNotice> lines;
    bool line_open = false;      // the last line has not ended yet
    long report_lines = 0;       // every report line, kept or not
    long report_lines_kept = 0;
};
NoticeStore notices;

bool collecting_notices(std::FILE* stream) { return stream == stderr && notices.collecting && !raw_console; }

void add_notice_text(std::string_view text, bool report) {
    while (!text.empty()) {
        if (!notices.line_open || report) notices.lines.push_back({"", report});
        const std::size_t end = text.find('\n');
        notices.lines.back().text.append(text.substr(0, end));
        notices.line_open = end == std::string_view::npos;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0 || text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// The terminal layer keeps its own output buffer; it goes out first so that
// what reaches the console keeps the order in which it was issued. Text that
// lands on the screen makes the terminal layer forget what the screen shows.
void before_console_stream(std::FILE* stream) {
    if (stream != stdout && stream != stderr) return;
    term_flush();
    if (reaches_screen(stream)) term_text_written();
}

void write_raw(std::FILE* stream, std::string_view text) {
    const bool collected = collecting_notices(stream);
    if (collected) add_notice_text(text, false);
    if (!text.empty() && !(collected && notices.held)) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void collect_startup_notices() {
    notices = NoticeStore{};
    notices.collecting = true;
    notices.held = is_terminal(stderr);
    // A file or a pipe takes every bad line: in blocks, not a write each.
    VUX_SELDOM_USED static char block[1 << 16];
    if (!notices.held) std::setvbuf(stderr, block, _IOFBF, sizeof block);
}

void stop_collecting_notices() {
    if (!notices.collecting) return;
    notices.collecting = false;
    std::fflush(stderr);
    if (!notices.held) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool startup_notices_written() {
    if (notices.held) return false;
    struct stat status {};
    if (fstat(fileno(stderr), &status) != 0) return false;
    const bool readable_later = S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
    return readable_later && std::ferror(stderr) == 0;
}

bool startup_notices_held() { return notices.collecting && notices.held; }

std::span<const StartupNotice> startup_notices() { return notices.lines; }

long report_lines_left_out() { return notices.report_lines - notices.report_lines_kept; }

void put_report_line(std::string_view line) {
    // Without a screen there is nothing to keep in order with: the line goes
    // straight into the stream's buffer.
    if (!collecting_notices(stderr) && !term_started()) {
        const std::string shown = is_terminal(stderr) ? shown_on_terminal(line) : std::string(line);
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        return;
    }
    if (!collecting_notices(stderr)) return put_text(stderr, line);
    ++notices.report_lines;
    if (!notices.held) std::fwrite(line.data(), 1, line.size(), stderr);
    if (notices.report_lines_kept == long(report_lines_kept)) return;
    ++notices.report_lines_kept;
    if (notices.line_open) add_notice_text("\n", false);
    add_notice_text(line, true);
}

bool standard_output_is_screen() { return term_started() && reaches_screen(stdout); }

bool reaches_screen(std::FILE* stream) {
    struct stat target {}, screen {};
    if (fstat(fileno(stream), &target) != 0 || fstat(term_output_fd(), &screen) != 0) return false;
    if (S_ISCHR(target.st_mode) && S_ISCHR(screen.st_mode)) return target.st_rdev == screen.st_rdev;
    return target.st_dev == screen.st_dev && target.st_ino == screen.st_ino;
}

std::string shown_on_terminal(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.front());
        std::size_t taken = 1;
        if (c == '\n' || c == '\t') {
            shown += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            shown += '^';
            shown += char(c ^ 0x40);  // ^@ to ^_, and ^? for DEL
        } else if (c < 0x80) {
            shown += char(c);
        } else if (const std::size_t length = utf8_length(text)) {
            shown.append(text.substr(0, length));
            taken = length;
        } else if (c <= 0x9F) {
            const char octal[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)), '\0'};
            shown += octal;
        } else {
            shown += char(c);
        }
        text.remove_prefix(taken);
    }
    return shown;
}

void put_text(std::FILE* stream, std::string_view text) {
    before_console_stream(stream);
    // Text that comes from files must not drive the terminal it is shown on.
    std::string shown;
    if (is_terminal(stream)) {
        shown = shown_on_terminal(text);
        text = shown;
    }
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

std::string format_text(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(std::size_t(length > 0 ? length : 0), '\0');
    // The terminating zero goes into the byte the string keeps past its end.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace vux
