// Numbered messages read from the messages file on demand.
//
// A line is: optional blanks, a number above 0, then anything up to the first
// tab, then the text. Lines come in ascending order of number, so a search
// stops at the first number that is not below the one sought. The file is read
// in 512-byte blocks; the number of the first line that starts in each block
// is learnt as searches pass, so that a later search can start near its line.

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "files/files.h"
#include "messages/messages.h"
#include "messages/testing.h"

namespace vux {

namespace {

constexpr std::size_t text_size = 300;     // a line of 299 bytes and its terminator
constexpr std::size_t line_limit = 298;    // a byte read beyond this ends the line
constexpr long block_size = 512;
constexpr int index_capacity = 53;         // the first 27,136 bytes are indexed
constexpr std::size_t argument_buffer_size = 300;
constexpr const char* missing_notice = "*** Cannot find or read messages file; using numbers\n";

enum class FileState { untried, open, unavailable };

struct MessagesFile {
    FileState state = FileState::untried;
    std::FILE* file = nullptr;
    std::array<char, text_size> text{};  // the line last read, or the fallback text
    int16_t last_found = 0;              // number whose line `text` still holds (0: none)
    std::array<int16_t, index_capacity> block_index{};  // first number starting in block i
    std::array<long, index_capacity> line_start{};      // where that line starts
    int indexed_blocks = 1;              // blocks 0 .. indexed_blocks - 1 are known
};

MessagesFile messages;
MessagesFileStats stats;
std::string message_arguments;  // the message argument buffer

// Opens the file at the first request; when it cannot be had, says so once.
void open_messages_file() {
    const std::string& path = file_locations.messages_path;
    std::FILE* file = open_regular_file(path);
    messages.file = file;
    messages.state = file ? FileState::open : FileState::unavailable;
    if (file) return;
    std::fflush(stdout);
    put_text(stderr, missing_notice);
    std::fflush(stderr);
    ++stats.notices;
}

// One byte of the file; a CR right before a LF belongs to the line end.
int read_byte(std::FILE* file) {
    int c = std::getc(file);
    if (c != '\r') return c;
    int next = std::getc(file);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file);
    return c;
}

int escaped_byte(int c) {
    switch (c) {
        case 'b': return '\b';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return -1;
    }
}

// Reads the next line into the text buffer, with its escapes; false when the
// end of the file came before a line end, so the line does not count.
bool read_line(std::FILE* file) {
    ++stats.lines_read;
    std::size_t stored = 0;
    char* text = messages.text.data();
    bool complete = false;
    while (true) {
        int c = read_byte(file);
        if (c == EOF) break;
        complete = c == '\n' || stored >= line_limit;  // beyond the limit the byte is dropped
        if (complete) break;
        if (c == '\\') {
            int next = read_byte(file);
            if (next == EOF) break;
            complete = next == '\n';
            if (complete) break;
            if (int byte = escaped_byte(next); byte >= 0) {
                text[stored++] = char(byte);
                continue;
            }
            text[stored++] = '\\';
            c = next;
        }
        text[stored++] = char(c);
    }
    text[stored] = '\0';
    return complete;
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

int16_t saturated(long value) { return value > INT16_MAX ? INT16_MAX : int16_t(value); }

const char* text_after_tab() {
    const char* tab = std::strchr(messages.text.data(), '\t');
    return tab ? tab + 1 : nullptr;
}

// The block to start at: the last indexed block whose first number is not
// above n. A block in which no numbered line starts has no entry (0) and is
// passed over too, since the number sought may lie in a block before it.
int start_block(int16_t n) {
    int i = messages.indexed_blocks - 1;
    while (i > 0 && (messages.block_index[i] > n || messages.block_index[i] == 0)) --i;
    return i;
}

// Scans forward from the start block for line n; true when its line, with a
// tab, is in the text buffer. The scan starts where the block's first line
// starts, not at the block's first byte: the tail of a line that began in the
// block before would be read as a line of its own, and digits in it taken for
// a number that ends the search.
bool search_file(int16_t n) {
    std::FILE* file = messages.file;
    int block = start_block(n);
    const bool learning = block == messages.indexed_blocks - 1;
    stats.start_block = block;
    if (std::fseek(file, messages.line_start[block], SEEK_SET) != 0) return false;
    long m = 0;
    while (m < n) {
        const long at = std::ftell(file);
        if (learning) block = int(at / block_size);
        if (!read_line(file)) return false;
        m = line_number(messages.text.data());
        if (m > 0 && learning && block >= messages.indexed_blocks && block < index_capacity) {
            messages.block_index[block] = saturated(m);
            messages.line_start[block] = at;
            messages.indexed_blocks = block + 1;
        }
    }
    return m == n && text_after_tab() != nullptr;
}

const char* fallback_text(int16_t n) {
    std::snprintf(messages.text.data(), text_size, " (message %d) ", int(n));
    messages.last_found = 0;
    return messages.text.data();
}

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
const char* format_arguments(const char* format, std::string_view kinds, Arguments... arguments) {
    int length = format_takes(format, kinds) ? std::snprintf(nullptr, 0, format, arguments...) : -1;
    if (length < 0) {
        message_arguments = format;
        return message_arguments.c_str();
    }
    message_arguments.resize(std::size_t(length));
    std::snprintf(message_arguments.data(), std::size_t(length) + 1, format, arguments...);
    return message_arguments.c_str();
}

}  // namespace

void init_messages() { message_arguments.reserve(argument_buffer_size); }

const char* message_text(int16_t number) {
    if (number <= 0) return fallback_text(number);
    if (messages.state == FileState::untried) open_messages_file();
    if (number == messages.last_found && text_after_tab()) return text_after_tab();
    if (messages.state == FileState::open && search_file(number)) {
        messages.last_found = number;
        return text_after_tab();
    }
    return fallback_text(number);
}

void put_message(std::FILE* stream, int16_t number) {
    put_text(stream, message_text(number));
    std::fflush(stream);
}

const char* format_numbered_message(int16_t number, const char* name) {
    return format_arguments(message_text(number), "s", name);
}

const char* format_numbered_message(int16_t number, const char* name, char byte) {
    return format_arguments(message_text(number), "sc", name, int(static_cast<unsigned char>(byte)));
}

const MessagesFileStats& messages_file_stats() {
    stats.indexed_blocks = messages.indexed_blocks;
    return stats;
}

void reset_messages_file() {
    if (messages.file) std::fclose(messages.file);
    messages = MessagesFile{};
    stats = MessagesFileStats{};
}

}  // namespace vux
