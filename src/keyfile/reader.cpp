// The key definitions file reader and the default snapshot. A read [ignore]
// line that repeats a built-in binding still in force records the removal of
// that binding.
//
// One line is
//     [name] = "key sequence" = "representation"  anything
// with blanks anywhere between the pieces; blank lines and lines whose first
// non-blank character is '#' are skipped. A bad line is reported on standard
// error with the file's path and its line number, and reading goes on.

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "files/files.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"

namespace vux {

int key_file_error_count = 0;
KeyFileReading key_file_reading;

namespace {

constexpr std::size_t name_limit = 18;      // characters kept between the brackets
constexpr char line_end = '\n';

// Message numbers of the reader.
constexpr int16_t msg_errors_follow = 6500;
constexpr int16_t msg_printable_first = 6501;
constexpr int16_t msg_empty_keys = 6502;
constexpr int16_t msg_interrupt = 6503;
constexpr int16_t msg_table_full = 6504;
constexpr int16_t msg_not_a_definition = 6505;
constexpr int16_t msg_bad_name_start = 6506;
constexpr int16_t msg_name_not_closed = 6507;
constexpr int16_t msg_keys_no_quote = 6508;
constexpr int16_t msg_keys_not_closed = 6509;
constexpr int16_t msg_keys_too_long = 6510;
constexpr int16_t msg_repr_no_quote = 6511;
constexpr int16_t msg_repr_not_closed = 6512;
constexpr int16_t msg_repr_not_printable = 6513;
constexpr int16_t msg_repr_too_long = 6514;
constexpr int16_t msg_no_equals_after_name = 6515;
constexpr int16_t msg_unknown_name = 6516;
constexpr int16_t msg_fixed_operation = 6517;
constexpr int16_t msg_no_equals_after_keys = 6518;
constexpr int16_t msg_lone_prefix = 6519;
constexpr int16_t msg_zero_byte = 6520;

// The state of one reading of the file.
struct Reader {
    std::string file_name;       // named in every error line
    std::string_view source;     // the bytes not read yet
    int current = line_end;      // the one character of look-ahead
    bool at_end = false;         // the end of the file has been read
    int line_number = 1;         // line being read, from 1
};

Reader reader;

// The built-in bindings as they were before the file was read.
struct DefaultSnapshot {
    std::array<DefaultBinding, definition_capacity> entries;
    int count = 0;
};

DefaultSnapshot default_snapshot;

// ---- Characters --------------------------------------------------------------------

// The next byte; a CR right before a LF belongs to the line end, and the end
// of the file reads as a line end from then on.
void next_char() {
    if (reader.at_end) return;
    reader.at_end = reader.source.empty();
    if (reader.at_end) {
        reader.current = line_end;
        return;
    }
    int c = static_cast<unsigned char>(reader.source.front());
    reader.source.remove_prefix(1);
    if (c == '\r' && !reader.source.empty() && reader.source.front() == '\n') {
        c = '\n';
        reader.source.remove_prefix(1);
    }
    reader.current = c;
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(int c) { return c >= '0' && c <= '7'; }
bool is_printable(int c) { return c >= 0x20 && c <= 0x7E; }
bool starts_name(int c) { return is_letter(c) || c == '_' || c == '-'; }
bool continues_name(int c) { return starts_name(c) || is_digit(c); }

void skip_blanks() {
    while (is_blank(reader.current)) next_char();
}

// ---- Reporting ---------------------------------------------------------------------

// The heading is a line of its own even when its text (a number standing in
// for a missing messages file) has no line end.
void put_heading(int16_t number) {
    std::string heading = message_text(number);
    if (heading.empty() || heading.back() != '\n') heading += '\n';
    put_text(stderr, heading);
}

void report_key_file_error(const std::string& text) {
    std::string error_line = reader.file_name + " (" + std::to_string(reader.line_number) + "): " +
                             text + "\n";
    if (key_file_error_count == 0) put_heading(msg_errors_follow);
    if (key_file_error_count < INT_MAX) ++key_file_error_count;
    put_report_line(error_line);
}

void report_key_file_message(int16_t number) { report_key_file_error(message_text(number)); }

// ---- Pieces of a line --------------------------------------------------------------

// One-character escapes of a key sequence; other characters stand for themselves.
constexpr std::array<std::pair<char, char>, 7> key_escapes{{
    {'E', 27}, {'e', 27}, {'b', 8}, {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9},
}};

char escaped_key_byte(int c) {
    for (const auto& [letter, byte] : key_escapes)
        if (c == letter) return byte;
    return char(c);
}

// The bracketed name, '_' read as '-', cut to 18 characters between the brackets.
std::optional<std::string> read_operation_name() {
    if (reader.current != '[') {
        report_key_file_message(msg_not_a_definition);
        return std::nullopt;
    }
    std::string name = "[";
    next_char();
    if (!starts_name(reader.current)) {
        report_key_file_message(msg_bad_name_start);
        return std::nullopt;
    }
    while (continues_name(reader.current)) {
        if (name.size() <= name_limit) name += reader.current == '_' ? '-' : char(reader.current);
        next_char();
    }
    if (reader.current != ']') {
        report_key_file_message(msg_name_not_closed);
        return std::nullopt;
    }
    next_char();
    return name + "]";
}

// One to three octal digits, value modulo 256; the first other character stays current.
char read_octal_escape() {
    unsigned char value = 0;
    for (int digits = 0; digits < 3 && is_octal_digit(reader.current); ++digits) {
        value = static_cast<unsigned char>(value * 8 + (reader.current - '0'));
        next_char();
    }
    return char(value);
}

// The byte an escape stands for; the backslash is current on entry.
char read_key_escape() {
    next_char();
    if (is_octal_digit(reader.current)) return read_octal_escape();
    // The sequence goes on in the next line, which is a line of the file all the same.
    if (reader.current == '\n' && !reader.at_end) ++reader.line_number;
    char byte = escaped_key_byte(reader.current);
    next_char();
    return byte;
}

// The two quoted fields of a definition line differ in what a backslash does,
// whether a byte must be printable, and the messages that refuse them.
struct QuotedField {
    bool key_escapes;  // a backslash starts an escape (keys), or makes the next character plain
    bool printable_only;
    int16_t no_quote, not_closed, not_printable, too_long;
};
constexpr QuotedField key_sequence_field{true, false, msg_keys_no_quote, msg_keys_not_closed, 0,
                                         msg_keys_too_long};
constexpr QuotedField representation_field{false, true, msg_repr_no_quote, msg_repr_not_closed,
                                           msg_repr_not_printable, msg_repr_too_long};

// The field between its quotes; nothing when it is refused (reported).
std::optional<std::string> read_quoted_field(const QuotedField& field) {
    if (reader.current != '"') {
        report_key_file_message(field.no_quote);
        return std::nullopt;
    }
    next_char();
    std::string text;
    while (reader.current != '"') {
        const bool backslash = reader.current == '\\';
        if (backslash && !field.key_escapes) next_char();
        if (reader.current == line_end) {
            report_key_file_message(field.not_closed);
            return std::nullopt;
        }
        int c = reader.current;
        if (backslash && field.key_escapes) c = static_cast<unsigned char>(read_key_escape());
        else next_char();
        if (field.printable_only && !is_printable(c)) {
            report_key_file_message(field.not_printable);
            return std::nullopt;
        }
        if (text.size() == key_file_string_limit) {
            report_key_file_message(field.too_long);
            return std::nullopt;
        }
        text += char(c);
    }
    next_char();
    return text;
}

// The quoted key sequence, zero bytes and all: a definition refuses them.
std::optional<std::string> read_key_sequence() { return read_quoted_field(key_sequence_field); }

std::optional<std::string> read_representation() { return read_quoted_field(representation_field); }

// ---- Definitions -------------------------------------------------------------------

int find_definition_by_name(const std::string& name) {
    for (int i = 0; i < definition_count; ++i)
        if (definitions[i].name != nullptr && name == definitions[i].name) return i;
    return -1;
}

void report_with_name(int16_t number, const char* name) {
    report_key_file_error(format_numbered_message(number, name));
}

void report_with_name_and_byte(int16_t number, const char* name, char byte) {
    report_key_file_error(format_numbered_message(number, name, byte));
}

// An [ignore] line that repeats a built-in binding still in force records that
// binding's removal. Once the binding is gone, the same line is an [ignore]
// binding of its own (the writer puts the record before it).
bool is_removal_record(const std::string& keys, const std::string& representation) {
    for (int i = 0; i < builtin_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (d.code > 0 && d.keys == keys && d.representation == representation) return true;
    }
    return false;
}

// A key sequence that does not say what it seems to: a zero byte (the
// sequence would end there), or an extended-key prefix without its scan code
// at the end (it would take every extended key away). Terminal strings are
// sent as they are, so only the zero byte matters for them. 0: none.
int16_t key_sequence_fault(int16_t code, const std::string& keys) {
    if (keys.find('\0') != std::string::npos) return msg_zero_byte;
    if (code < 0) return 0;
    return ends_in_lone_prefix(keys) ? msg_lone_prefix : 0;
}

// Stores a definition read from the file; false when it was refused (and reported).
// The terminal strings are replaced in place; every other definition goes
// through the checks and the conflict rule, then is appended.
bool add_read_definition(int16_t code, const char* name, const std::string& keys,
                         const std::string& representation) {
    if (code < 0) {
        int index = find_definition_by_name(name);
        if (index < 0) return false;
        definitions[index] = {code, name, keys, representation};
        return true;
    }
    // An empty sequence is a prefix of every other: it would unbind them all.
    if (keys.empty()) {
        report_with_name(msg_empty_keys, name);
        return false;
    }
    if (starts_with_character(keys)) {
        report_with_name_and_byte(msg_printable_first, name, keys[0]);
        return false;
    }
    if (holds_interrupt_key(keys)) {
        report_with_name_and_byte(msg_interrupt, name, keys[0]);
        return false;
    }
    // The record of a removal takes its binding away and needs no entry: the
    // built-in entry itself now says the binding is gone.
    if (code == code_ignore && is_removal_record(keys, representation)) {
        remove_conflicting_definitions(code, keys);
        return true;
    }
    // Refused before anything is taken away: a line reported as skipped changes nothing.
    if (definition_count >= definition_capacity) {
        report_key_file_message(msg_table_full);
        return false;
    }
    remove_conflicting_definitions(code, keys);
    definitions[definition_count++] = {code, name, keys, representation};
    return true;
}

// A definition line from its name on; a refusal is reported and leaves the
// rest of the line to be skipped.
void read_definition() {
    std::optional<std::string> name = read_operation_name();
    if (!name) return;
    skip_blanks();
    if (reader.current != '=') return report_with_name(msg_no_equals_after_name, name->c_str());
    int index = find_definition_by_name(*name);
    if (index < 0) return report_with_name(msg_unknown_name, name->c_str());
    const KeyDefinition& found = definitions[index];
    if (found.code == code_interrupt || found.code == code_suspend)
        return report_with_name(msg_fixed_operation, name->c_str());
    next_char();
    skip_blanks();
    std::optional<std::string> keys = read_key_sequence();
    if (!keys) return;
    skip_blanks();
    if (reader.current != '=') return report_with_name(msg_no_equals_after_keys, name->c_str());
    next_char();
    skip_blanks();
    std::optional<std::string> representation = read_representation();
    if (!representation) return;
    if (const int16_t fault = key_sequence_fault(found.code, *keys))
        return report_with_name(fault, name->c_str());
    // The entry found carries the same name, and its text lives as long as the table.
    add_read_definition(found.code, found.name, *keys, *representation);
}

void read_definition_line() {
    next_char();
    skip_blanks();
    if (reader.current != '#' && reader.current != line_end) read_definition();
    while (reader.current != line_end) next_char();
}

void take_default_snapshot() {
    default_snapshot.count = 0;
    for (int i = 0; i < builtin_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (d.name == nullptr || *d.name == '\0' || !has_keys(d)) continue;
        default_snapshot.entries[default_snapshot.count++] = {i, d};
    }
}

}  // namespace

void read_key_definitions() {
    definition_count = builtin_count = count_builtin_definitions();
    take_default_snapshot();
    key_file_error_count = 0;
    key_file_reading = {};
    const std::string& path = file_locations.key_file_path;
    WholeFile file = read_whole_file(path);
    if (file.state == WholeFile::unreadable && !path.empty()) {
        // Named, since the bindings now in force are not what the file says;
        // "quit" then keeps the file as it is.
        key_file_reading = {path, file.error, {}, std::nullopt};
        put_text(stderr, "*** Cannot read " + path + ": " + std::strerror(file.error) + "\n");
        return;
    }
    if (file.state != WholeFile::read) return;
    key_file_reading.bytes = std::move(file.bytes);
    key_file_reading.path = path;
    key_file_reading.identity = file.identity;
    reader = Reader{path, key_file_reading.bytes};
    while (!reader.at_end) {
        read_definition_line();
        ++reader.line_number;
    }
    if (key_file_error_count > 0) std::fflush(stderr);
}

std::span<const DefaultBinding> default_bindings() {
    return {default_snapshot.entries.data(), std::size_t(default_snapshot.count)};
}

bool matches_default(const KeyDefinition& definition) {
    if (!has_keys(definition)) return false;
    const bool any_code = definition.code == code_ignore || definition.code == code_cancelling_ignore;
    for (int i = 0; i < default_snapshot.count; ++i) {
        const KeyDefinition& entry = default_snapshot.entries[i].definition;
        if (entry.keys == definition.keys && entry.representation == definition.representation &&
            (any_code || entry.code == definition.code))
            return true;
    }
    return false;
}

}  // namespace vux
