// The key definitions file reader and the default snapshot. A read [ignore]
// line that repeats a built-in binding still in force records the removal of
// that binding.
//
// One line is
//     [name] = "key sequence" = "representation"  anything
// with blanks anywhere between the pieces; blank lines and lines whose first
// non-blank character is '#' are skipped. A bad line is reported on standard
// error with the file's path and its line number, and reading goes on.

#include <algorithm>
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

// A quoted field as read, its bytes kept in place of a string made for each line.
struct FieldText {
    std::array<char, key_file_string_limit> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};

// The state of one reading of the file.
struct Reader {
    const char* file_name = "";  // named in every error line
    const char* next = nullptr;  // the bytes not read yet, up to end
    const char* end = nullptr;
    int current = line_end;      // the one character of look-ahead
    bool at_end = false;         // the end of the file has been read
    int line_number = 1;         // line being read, from 1
    FieldText keys, representation;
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
inline void next_char() {
    if (reader.next == reader.end) {
        reader.at_end = true;
        reader.current = line_end;
        return;
    }
    int c = static_cast<unsigned char>(*reader.next++);
    if (c == '\r' && reader.next != reader.end && *reader.next == '\n') {
        c = '\n';
        ++reader.next;
    }
    reader.current = c;
}

constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }
constexpr bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_octal_digit(int c) { return c >= '0' && c <= '7'; }
constexpr bool is_printable(int c) { return c >= 0x20 && c <= 0x7E; }
constexpr bool starts_name(int c) { return is_letter(c) || c == '_' || c == '-'; }
constexpr bool continues_name(int c) { return starts_name(c) || is_digit(c); }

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
    std::string error_line = std::string(reader.file_name) + " (" +
                             std::to_string(reader.line_number) + "): " + text + "\n";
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

// A bracketed name, brackets and all, ended by a zero byte for the messages.
struct NameText {
    std::array<char, name_limit + 3> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
    const char* c_str() const { return bytes.data(); }
};

// The bracketed name, '_' read as '-', cut to 18 characters between the
// brackets; false when it is refused (reported).
bool read_operation_name(NameText& name) {
    if (reader.current != '[') {
        report_key_file_message(msg_not_a_definition);
        return false;
    }
    name.bytes[0] = '[';
    name.size = 1;
    next_char();
    if (!starts_name(reader.current)) {
        report_key_file_message(msg_bad_name_start);
        return false;
    }
    // The name's characters are taken straight from the bytes, the current one
    // first (it is the byte before `next`): none of them can start a line end.
    const char* run = reader.next - 1;
    for (; run != reader.end && continues_name(static_cast<unsigned char>(*run)); ++run)
        if (name.size <= name_limit) name.bytes[name.size++] = *run == '_' ? '-' : *run;
    reader.next = run;
    next_char();
    if (reader.current != ']') {
        report_key_file_message(msg_name_not_closed);
        return false;
    }
    next_char();
    name.bytes[name.size++] = ']';
    name.bytes[name.size] = '\0';
    return true;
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

// The bytes a field takes as they stand, with nothing to check: no closing
// quote, backslash or line end (a CR may start one), and printable where the
// field wants that.
using PlainBytes = std::array<bool, 256>;

constexpr PlainBytes plain_bytes(bool printable_only) {
    PlainBytes plain{};
    for (int c = 0; c < 256; ++c)
        plain[c] = c != '"' && c != '\\' && c != '\n' && c != '\r' &&
                   (!printable_only || is_printable(c));
    return plain;
}

constexpr PlainBytes plain_in_keys = plain_bytes(false);
constexpr PlainBytes plain_in_representation = plain_bytes(true);

// The field between its quotes into `text`; false when it is refused (reported).
bool read_quoted_field(const QuotedField& field, FieldText& text) {
    if (reader.current != '"') {
        report_key_file_message(field.no_quote);
        return false;
    }
    next_char();
    text.size = 0;
    const PlainBytes& plain = field.printable_only ? plain_in_representation : plain_in_keys;
    while (reader.current != '"') {
        const bool room = text.size < key_file_string_limit;
        if (plain[reader.current] && room) {
            // A run of plain bytes goes in at once, from the current one (the
            // byte before `next`) on, as far as there is room.
            const char* run = reader.next - 1;
            const char* const stop =
                run + std::min(std::size_t(reader.end - run), key_file_string_limit - text.size);
            char* out = text.bytes.data() + text.size;
            while (run != stop && plain[static_cast<unsigned char>(*run)]) *out++ = *run++;
            text.size = std::size_t(out - text.bytes.data());
            reader.next = run;
            next_char();
            continue;
        }
        if (field.key_escapes && reader.current == '\\' && room && reader.next != reader.end &&
            is_octal_digit(*reader.next)) {
            // An octal escape, its digits taken straight from the bytes.
            unsigned value = 0;
            const char* digit = reader.next;
            for (int n = 0; n < 3 && digit != reader.end && is_octal_digit(*digit); ++n, ++digit)
                value = value * 8 + unsigned(*digit - '0');
            text.bytes[text.size++] = char(value & 0xFF);
            reader.next = digit;
            next_char();
            continue;
        }
        const bool backslash = reader.current == '\\';
        if (backslash && !field.key_escapes) next_char();
        if (reader.current == line_end) {
            report_key_file_message(field.not_closed);
            return false;
        }
        int c = reader.current;
        if (backslash && field.key_escapes) c = static_cast<unsigned char>(read_key_escape());
        else next_char();
        if (field.printable_only && !is_printable(c)) {
            report_key_file_message(field.not_printable);
            return false;
        }
        if (text.size == key_file_string_limit) {
            report_key_file_message(field.too_long);
            return false;
        }
        text.bytes[text.size++] = char(c);
    }
    next_char();
    return true;
}

// The quoted key sequence, zero bytes and all: a definition refuses them.
bool read_key_sequence() { return read_quoted_field(key_sequence_field, reader.keys); }

bool read_representation() {
    return read_quoted_field(representation_field, reader.representation);
}

// ---- Definitions -------------------------------------------------------------------

void report_with_name(int16_t number, const char* name) {
    report_key_file_error(format_numbered_message(number, name));
}

void report_with_name_and_byte(int16_t number, const char* name, char byte) {
    report_key_file_error(format_numbered_message(number, name, byte));
}

// An [ignore] line that repeats a built-in binding still in force records that
// binding's removal. Once the binding is gone, the same line is an [ignore]
// binding of its own (the writer puts the record before it).
bool is_removal_record(std::string_view keys, std::string_view representation) {
    for (int i = 0; i < builtin_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (d.code > 0 && d.keys && *d.keys == keys && d.representation &&
            *d.representation == representation)
            return true;
    }
    return false;
}

// A key sequence that does not say what it seems to: a zero byte (the
// sequence would end there), or an extended-key prefix without its scan code
// at the end (it would take every extended key away). Terminal strings are
// sent as they are, so only the zero byte matters for them. 0: none.
int16_t key_sequence_fault(int16_t code, std::string_view keys) {
    if (keys.find('\0') != std::string_view::npos) return msg_zero_byte;
    if (code < 0) return 0;
    return ends_in_lone_prefix(keys) ? msg_lone_prefix : 0;
}

// Stores a definition read from the file; false when it was refused (and reported).
// The terminal strings are replaced in place; every other definition goes
// through the checks and the conflict rule, then is appended.
bool add_read_definition(int16_t code, const char* name, std::string_view keys,
                         std::string_view representation) {
    if (code < 0) {
        int index = find_definition(name);
        if (index < 0) return false;
        definitions[index] = {code, name, std::string(keys), std::string(representation)};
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
    return append_definition(code, name, keys, representation);
}

// A definition line from its name on; a refusal is reported and leaves the
// rest of the line to be skipped.
void read_definition() {
    NameText name;
    if (!read_operation_name(name)) return;
    skip_blanks();
    if (reader.current != '=') return report_with_name(msg_no_equals_after_name, name.c_str());
    int index = find_definition(name.view());
    if (index < 0) return report_with_name(msg_unknown_name, name.c_str());
    const KeyDefinition& found = definitions[index];
    if (found.code == code_interrupt || found.code == code_suspend)
        return report_with_name(msg_fixed_operation, name.c_str());
    next_char();
    skip_blanks();
    if (!read_key_sequence()) return;
    skip_blanks();
    if (reader.current != '=') return report_with_name(msg_no_equals_after_keys, name.c_str());
    next_char();
    skip_blanks();
    if (!read_representation()) return;
    const std::string_view keys = reader.keys.view();
    if (const int16_t fault = key_sequence_fault(found.code, keys))
        return report_with_name(fault, name.c_str());
    // The entry found carries the same name, and its text lives as long as the table.
    add_read_definition(found.code, found.name, keys, reader.representation.view());
}

void read_definition_line() {
    next_char();
    skip_blanks();
    if (reader.current != '#' && reader.current != line_end) read_definition();
    if (reader.current == line_end) return;
    // The rest of the line is passed over up to its LF (with the CR before it, if any).
    const void* lf = std::memchr(reader.next, '\n', std::size_t(reader.end - reader.next));
    reader.next = lf != nullptr ? static_cast<const char*>(lf) + 1 : reader.end;
    reader.at_end = lf == nullptr;
    reader.current = line_end;
}

void take_default_snapshot() {
    default_snapshot.count = 0;
    for (int i = 0; i < builtin_count; ++i) {
        const KeyDefinition& d = definitions[i];
        if (d.name == nullptr || *d.name == '\0' || !has_keys(d)) continue;
        // Assigned in place: the texts are copied once, with no record made between.
        DefaultBinding& entry = default_snapshot.entries[default_snapshot.count++];
        entry.index = i;
        entry.definition = d;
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
    const std::string& bytes = key_file_reading.bytes;
    reader.file_name = path.c_str();
    reader.next = bytes.data();
    reader.end = bytes.data() + bytes.size();
    reader.current = line_end;
    reader.at_end = false;
    reader.line_number = 1;
    start_appending_run();
    while (!reader.at_end) {
        read_definition_line();
        ++reader.line_number;
    }
    end_appending_run();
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
