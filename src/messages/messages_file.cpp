// Numbered messages of the messages file, read whole at the first request.
//
// A line is: optional blanks, a number above 0, then anything up to the first
// tab, then the text. Lines come in ascending order of number, so a search
// stops at the first number that is not below the one sought. The file is read
// in one piece and taken apart into its lines once; every later request is
// answered from them.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "messages/messages.h"
#include "messages/testing.h"

namespace vux {

namespace {

constexpr std::size_t line_limit = 298;    // a byte read beyond this ends the line
constexpr const char* missing_notice = "*** Cannot find or read messages file; using numbers\n";

enum class FileState { untried, read, unavailable };

struct MessageLine {
    long number = 0;      // 0 for a line without one
    std::string text;     // the line, with its escapes
    std::size_t tab = std::string::npos;  // where the text after the first tab starts, less one
};

// Everything read from the file and counted about it: one reset forgets it all.
struct MessagesFile {
    FileState state = FileState::untried;
    std::vector<MessageLine> lines;      // in the file's order
    MessagesFileStats stats;
};

MessagesFile messages;

// The bytes of the file one at a time; a CR right before a LF belongs to the line end.
struct Bytes {
    std::string_view rest;
    int next() {
        if (rest.empty()) return -1;
        int c = static_cast<unsigned char>(rest.front());
        rest.remove_prefix(1);
        if (c == '\r' && !rest.empty() && rest.front() == '\n') {
            rest.remove_prefix(1);
            c = '\n';
        }
        return c;
    }
};

int escaped_byte(int c) {
    switch (c) {
        case 'b': return '\b';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return -1;
    }
}

// Takes the next line, with its escapes; false when the end of the file came
// before a line end, so the line does not count.
bool read_line(Bytes& bytes, std::string& text) {
    text.clear();
    while (true) {
        int c = bytes.next();
        if (c < 0) return false;
        if (c == '\n' || text.size() >= line_limit) return true;  // beyond the limit the byte is dropped
        if (c == '\\') {
            int next = bytes.next();
            if (next < 0) return false;
            if (next == '\n') return true;
            if (int byte = escaped_byte(next); byte >= 0) {
                text += char(byte);
                continue;
            }
            text += '\\';
            c = next;
        }
        text += char(c);
    }
}

// The number a line starts with: blanks, a sign, digits; 0 when there is none.
long line_number(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < 1000000) value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

// Reads the file at the first request; when it cannot be had, says so once.
void read_messages_file() {
    WholeFile file = read_whole_file(file_locations.messages_path);
    if (file.state != WholeFile::read) {
        messages.state = FileState::unavailable;
        std::fflush(stdout);
        put_text(stderr, missing_notice);
        std::fflush(stderr);
        ++messages.stats.notices;
        return;
    }
    ++messages.stats.file_reads;
    messages.state = FileState::read;
    Bytes bytes{file.bytes};
    MessageLine line;
    while (read_line(bytes, line.text)) {
        ++messages.stats.lines_read;
        line.number = line_number(line.text.c_str());
        line.tab = line.text.find('\t');
        messages.lines.push_back(std::move(line));
        line = {};
    }
}

// The first line whose number is not below n, when it is n and has a tab.
const MessageLine* find_line(int16_t n) {
    for (const MessageLine& line : messages.lines) {
        if (line.number < n) continue;
        return line.number == n && line.tab != std::string::npos ? &line : nullptr;
    }
    return nullptr;
}

std::string fallback_text(int16_t n) { return format_text(" (message %d) ", int(n)); }

// ---- Message texts as formats -----------------------------------------------------

bool is_flag(char c) { return std::string_view("-+ #0").find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a conversion character takes an argument of the given kind: 's' a
// string, 'c' a character (passed as an int, so the integer conversions fit).
bool conversion_fits(char kind, char conversion) {
    if (kind == 's') return conversion == 's';
    return std::string_view("cdiouxX").find(conversion) != std::string_view::npos;
}

// Skips at most three digits; false when there are more.
bool skip_small_number(std::string_view format, std::size_t& i) {
    std::size_t digits = 0;
    for (; i < format.size() && is_digit(format[i]); ++i) ++digits;
    return digits <= 3;
}

// True when every conversion of the format takes the next argument of `kinds`
// in turn, and there are no more conversions than arguments. Anything else
// (%n, %p, '*', length modifiers, a lone % at the end) is refused.
bool format_takes(std::string_view format, std::string_view kinds) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '%') continue;
        while (i < format.size() && is_flag(format[i])) ++i;
        if (!skip_small_number(format, i)) return false;
        if (i < format.size() && format[i] == '.' && !skip_small_number(format, ++i)) return false;
        if (i >= format.size() || used >= kinds.size()) return false;
        if (!conversion_fits(kinds[used++], format[i])) return false;
    }
    return true;
}

template <typename... Arguments>
std::string format_arguments(const std::string& format, std::string_view kinds, Arguments... arguments) {
    if (!format_takes(format, kinds)) return format;
    return format_text(format.c_str(), arguments...);
}

}  // namespace

std::string message_text(int16_t number) {
    if (number <= 0) return fallback_text(number);
    if (messages.state == FileState::untried) read_messages_file();
    if (const MessageLine* line = find_line(number)) return line->text.c_str() + line->tab + 1;  // a NUL byte ends the text
    return fallback_text(number);
}

void put_message(std::FILE* stream, int16_t number) {
    put_text(stream, message_text(number));
    std::fflush(stream);
}

std::string format_numbered_message(int16_t number, const char* name) {
    return format_arguments(message_text(number), "s", name);
}

std::string format_numbered_message(int16_t number, const char* name, char byte) {
    return format_arguments(message_text(number), "sc", name, int(static_cast<unsigned char>(byte)));
}

const MessagesFileStats& messages_file_stats() { return messages.stats; }

void reset_messages_file() { messages = MessagesFile{}; }

}  // namespace vux
