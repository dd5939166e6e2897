// The key decoder: what terminals send for function, cursor and editing keys, and
// the PC scan codes the rest of the program knows them by.
#include <array>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace vux {

namespace {

// Modifiers as bits, the way xterm counts them: its parameter is 1 + these.
constexpr int shift = 1;
constexpr int alt = 2;
constexpr int ctrl = 4;
constexpr int meta = 8;  // counts as Alt

struct SequenceRow {
    std::string_view sequence;  // in its unmodified form
    unsigned char code;         // scan code of the key; 0 for a character key
    int modifiers;              // held down for the key to send this
    char character = 0;         // a key that gives a character: the character
};

// Every sequence a terminal sends for a key, in its plain form. Modified forms
// (ESC [ 1 ; m A, ESC [ 15 ; m ~, ESC O m P, rxvt's ESC [ 11 ^ ...) are brought
// back to these rows before they are looked up.
constexpr SequenceRow sequences[] = {
    {"\033OP", 59, 0},    {"\033OQ", 60, 0},    {"\033OR", 61, 0},    {"\033OS", 62, 0},     // F1-F4
    {"\033[11~", 59, 0},  {"\033[12~", 60, 0},  {"\033[13~", 61, 0},  {"\033[14~", 62, 0},   // rxvt
    {"\033[[A", 59, 0},   {"\033[[B", 60, 0},   {"\033[[C", 61, 0},   {"\033[[D", 62, 0},    // Linux
    {"\033[[E", 63, 0},   {"\033[15~", 63, 0},                                               // F5
    {"\033[17~", 64, 0},  {"\033[18~", 65, 0},  {"\033[19~", 66, 0},  {"\033[20~", 67, 0},   // F6-F9
    {"\033[21~", 68, 0},  {"\033[23~", 133, 0}, {"\033[24~", 134, 0},                        // F10-F12
    {"\033[A", 72, 0},    {"\033[B", 80, 0},    {"\033[C", 77, 0},    {"\033[D", 75, 0},     // arrows
    {"\033OA", 72, 0},    {"\033OB", 80, 0},    {"\033OC", 77, 0},    {"\033OD", 75, 0},
    {"\033[H", 71, 0},    {"\033OH", 71, 0},    {"\033[1~", 71, 0},   {"\033[7~", 71, 0},    // Home
    {"\033[F", 79, 0},    {"\033OF", 79, 0},    {"\033[4~", 79, 0},   {"\033[8~", 79, 0},    // End
    {"\033[2~", 82, 0},   {"\033[3~", 83, 0},   {"\033[5~", 73, 0},   {"\033[6~", 81, 0},    // Ins Del PgUp PgDn
    {"\033[Z", 15, 0},    {"\033\t", 15, 0},                                                 // BACKTAB
    // rxvt and the Linux console: Shift-F3 to Shift-F10, Ctrl- and Shift-arrows.
    {"\033[25~", 61, shift}, {"\033[26~", 62, shift}, {"\033[28~", 63, shift}, {"\033[29~", 64, shift},
    {"\033[31~", 65, shift}, {"\033[32~", 66, shift}, {"\033[33~", 67, shift}, {"\033[34~", 68, shift},
    {"\033Oa", 72, ctrl},    {"\033Ob", 80, ctrl},    {"\033Oc", 77, ctrl},    {"\033Od", 75, ctrl},
    {"\033[a", 72, shift},   {"\033[b", 80, shift},   {"\033[c", 77, shift},   {"\033[d", 75, shift},
    // The numeric keypad in application mode (VT100 numbering: p-y are 0-9).
    // With Num Lock on, terminals send the digits themselves; these forms come
    // for the keypad's other labels, as on a PC keypad: 7 Home, 8 Up, 9 PgUp,
    // 4 Left, 6 Right, 1 End, 2 Down, 3 PgDn, 0 Ins, . Del. Enter and the
    // operators give their characters.
    {"\033Ow", 71, 0},  {"\033Ox", 72, 0},  {"\033Oy", 73, 0},  {"\033Ot", 75, 0},  {"\033Ov", 77, 0},
    {"\033Oq", 79, 0},  {"\033Or", 80, 0},  {"\033Os", 81, 0},  {"\033Op", 82, 0},  {"\033On", 83, 0},
    {"\033OM", 0, 0, '\r'}, {"\033Ok", 0, 0, '+'}, {"\033Om", 0, 0, '-'}, {"\033Oj", 0, 0, '*'},
    {"\033Oo", 0, 0, '/'},  {"\033Ol", 0, 0, ','}, {"\033OX", 0, 0, '='},
};

struct ModifiedCodes {
    unsigned char plain, shift, ctrl, alt;  // 0: the PC keyboard has no such key
};

// The keys that have codes of their own with one modifier held down.
constexpr ModifiedCodes modified_codes[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},   {62, 87, 97, 107},    // F1-F4
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},  {66, 91, 101, 111},   // F5-F8
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140}, // F9-F12
    {75, 0, 115, 0},    {77, 0, 116, 0},    {72, 0, 141, 0},     {80, 0, 145, 0},      // arrows
    {71, 0, 119, 0},    {79, 0, 117, 0},    {73, 0, 132, 0},     {81, 0, 118, 0},      // Home End PgUp PgDn
};

// ESC and one of these (the Alt key held down): the first scan code of each row.
constexpr std::pair<std::string_view, unsigned char> alt_rows[] = {
    {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890-=", 120}};

constexpr unsigned char escape = 27;
constexpr std::size_t longest_sequence = 16;  // no key sends more; longer is not a key

const ModifiedCodes* modified_row(unsigned char code) {
    for (const ModifiedCodes& row : modified_codes)
        if (row.plain == code) return &row;
    return nullptr;
}

bool is_function_key(unsigned char code) {
    const ModifiedCodes* row = modified_row(code);
    return row != nullptr && row->alt != 0;
}

// The code of a key with modifiers: one modifier that has a code of its own, else
// the plain key, as a PC keyboard reports a combination it has no code for.
unsigned char code_with_modifiers(unsigned char code, int modifiers) {
    const ModifiedCodes* row = modified_row(code);
    if (row == nullptr) return code;
    const unsigned char chosen = modifiers == shift ? row->shift
                                 : modifiers == ctrl ? row->ctrl
                                 : modifiers == alt  ? row->alt
                                                     : 0;
    return chosen != 0 ? chosen : code;
}

const SequenceRow* find_sequence(std::string_view sequence) {
    for (const SequenceRow& row : sequences)
        if (row.sequence == sequence) return &row;
    return nullptr;
}

unsigned char alt_code(unsigned char c) {
    const unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    for (const auto& [keys, first] : alt_rows) {
        const std::size_t at = keys.find(static_cast<char>(lower));
        if (at != std::string_view::npos) return static_cast<unsigned char>(first + at);
    }
    return 0;
}

// What the bytes after an ESC are, as far as the key tables go.
enum class Match {
    key,           // a whole sequence of a known key
    partial,       // may still become one
    unknown,       // a sequence no table names, or one broken off
    not_sequence,  // the byte after ESC starts no sequence at all
};

struct SequenceMatch {
    Match match = Match::not_sequence;
    std::size_t length = 0;  // bytes of the whole sequence
    unsigned char code = 0;  // the plain key
    int modifiers = 0;
    char character = 0;      // a character key: the character it gives
};

bool is_digits(std::string_view text) {
    return !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// xterm's modifier parameter m = 1 + the modifier bits; -1 when it is none.
int modifier_bits(std::string_view parameter) {
    if (!is_digits(parameter)) return -1;
    const int m = std::atoi(std::string(parameter).c_str());
    if (m < 1 || m > 16) return -1;
    const int bits = m - 1;
    return (bits & (shift | alt | ctrl)) | ((bits & meta) ? alt : 0);
}

SequenceMatch found(std::size_t length, const SequenceRow* row, int modifiers) {
    if (row == nullptr || modifiers < 0) return {Match::unknown, length, 0, 0};
    return {Match::key, length, row->code, row->modifiers | modifiers, row->character};
}

// A letter form with its modifier taken off: the CSI row if there is one, else the
// SS3 row (F1-F4 are SS3 plain but CSI 1;m when modified).
const SequenceRow* letter_row(char final, char introducer) {
    const std::string csi = std::string("\033[") + final;
    const std::string ss3 = std::string("\033O") + final;
    const SequenceRow* first = find_sequence(introducer == '[' ? csi : ss3);
    if (first != nullptr) return first;
    if (introducer == '[' && (final < 'P' || final > 'S')) return nullptr;  // no keypad key is CSI
    return find_sequence(introducer == '[' ? ss3 : csi);
}

// A complete CSI or SS3 sequence: parameters, then the final byte.
SequenceMatch interpret(std::string_view text, char introducer, std::string_view parameters, char final) {
    const std::size_t length = text.size();
    if (introducer == '[' && (final == '~' || final == '^' || final == '$' || final == '@')) {
        // ESC [ n ~, ESC [ n ; m ~, and rxvt's ESC [ n ^ (Ctrl), $ (Shift), @ (Ctrl+Shift, taken as Ctrl).
        const std::size_t semicolon = parameters.find(';');
        const std::string_view number = parameters.substr(0, semicolon);
        if (!is_digits(number)) return {Match::unknown, length, 0, 0};
        const SequenceRow* row = find_sequence("\033[" + std::string(number) + "~");
        if (semicolon != std::string_view::npos)
            return found(length, row, final == '~' ? modifier_bits(parameters.substr(semicolon + 1)) : -1);
        return found(length, row, final == '^' || final == '@' ? ctrl : final == '$' ? shift : 0);
    }
    if (parameters.empty()) return found(length, find_sequence(text), 0);
    // ESC [ 1 ; m X, ESC O 1 ; m X, ESC O m X
    std::string_view modifier = parameters;
    if (parameters.starts_with("1;")) modifier.remove_prefix(2);
    else if (introducer == '[') return {Match::unknown, length, 0, 0};
    return found(length, letter_row(final, introducer), modifier_bits(modifier));
}

// Reads the sequence that starts with ESC [ or ESC O.
SequenceMatch match_control_sequence(std::string_view text) {
    const char introducer = text[1];
    std::size_t i = 2;
    if (introducer == '[' && i < text.size() && text[i] == '[') {  // the Linux console's F1-F5
        if (text.size() < 4) return {Match::partial, 0, 0, 0};
        const unsigned char final = static_cast<unsigned char>(text[3]);
        if (final < 0x40 || final > 0x7E) return {Match::unknown, 4, 0, 0};
        return found(4, find_sequence(text.substr(0, 4)), 0);
    }
    for (; i < text.size() && i < longest_sequence; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::string_view parameters = text.substr(2, i - 2);
        // rxvt's Shift suffix is an intermediate byte elsewhere: a final one after digits.
        const bool rxvt_shift = c == '$' && introducer == '[' && is_digits(parameters);
        if ((c >= 0x40 && c <= 0x7E) || rxvt_shift)
            return interpret(text.substr(0, i + 1), introducer, parameters, static_cast<char>(c));
        if (c < 0x30 || c > 0x3F) return {Match::unknown, i, 0, 0};  // no intermediates in any key
    }
    if (i >= longest_sequence) return {Match::unknown, i, 0, 0};
    return {Match::partial, 0, 0, 0};
}

// What follows the ESC at the start of `text`.
SequenceMatch match_sequence(std::string_view text) {
    if (text.size() < 2) return {Match::partial, 0, 0, 0};
    if (text[1] == '\t') return found(2, find_sequence(text.substr(0, 2)), 0);
    if (text[1] == '[' || text[1] == 'O') return match_control_sequence(text);
    return {Match::not_sequence, 0, 0, 0};
}

DecodedKey whole_key(unsigned char code, std::size_t consumed) {
    DecodedKey d;
    d.kind = Decoded::key;
    d.bytes[0] = 0;
    d.bytes[1] = code;
    d.length = 2;
    d.consumed = consumed;
    return d;
}

DecodedKey single_byte(Decoded kind, unsigned char byte) {
    DecodedKey d;
    d.kind = kind;
    d.bytes[0] = byte;
    d.length = 1;
    d.consumed = 1;
    return d;
}

DecodedKey character_key(char character, std::size_t consumed) {
    DecodedKey d = single_byte(Decoded::key, static_cast<unsigned char>(character));
    d.consumed = consumed;
    return d;
}

DecodedKey wait_for_more() { return DecodedKey{}; }

// ESC and another ESC: a whole F-key sequence after the first is rxvt's Alt form;
// otherwise the first ESC is an Esc key and decoding starts again at the second.
DecodedKey decode_double_escape(std::string_view pending, bool delay_expired) {
    const SequenceMatch inner = match_sequence(pending.substr(1));
    if (inner.match == Match::key && is_function_key(inner.code))
        return whole_key(code_with_modifiers(inner.code, inner.modifiers | alt), 1 + inner.length);
    if (inner.match == Match::partial && !delay_expired) return wait_for_more();
    return single_byte(Decoded::none, escape);
}

DecodedKey decode_escape(std::string_view pending, bool delay_expired) {
    const SequenceMatch m = match_sequence(pending);
    if (m.match == Match::key && m.character != 0) return character_key(m.character, m.length);
    if (m.match == Match::key) return whole_key(code_with_modifiers(m.code, m.modifiers), m.length);
    if (m.match == Match::partial && !delay_expired) return wait_for_more();
    // A lone ESC is the Esc key; ESC O alone may be Alt-O, but a longer beginning of
    // a sequence, or a sequence no table names, is no key.
    if (pending.size() < 2 || m.match == Match::unknown) return single_byte(Decoded::none, escape);
    if (m.match == Match::partial && pending.size() > 2) return single_byte(Decoded::none, escape);
    const unsigned char next = static_cast<unsigned char>(pending[1]);
    if (next == escape) return decode_double_escape(pending, delay_expired);
    if (const unsigned char code = alt_code(next)) return whole_key(code, 2);
    return single_byte(Decoded::none, escape);
}

}  // namespace

int escape_delay_ms(const char* value) {
    if (value == nullptr || *value == '\0') return default_escape_delay_ms;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    if (*end != '\0' || ms < 0 || ms > std::numeric_limits<int>::max()) return default_escape_delay_ms;
    return static_cast<int>(ms);
}

DecodedKey decode_key(std::string_view pending, bool delay_expired, bool erase_is_del) {
    if (pending.empty()) return wait_for_more();
    const unsigned char first = static_cast<unsigned char>(pending[0]);
    if (first == 0) return whole_key(3, 1);  // Ctrl-Space: the PC's Null key
    if (erase_is_del && (first == 8 || first == 127)) return single_byte(Decoded::key, first == 8 ? 127 : 8);
    if (first != escape) return single_byte(Decoded::none, first);
    return decode_escape(pending, delay_expired);
}

}  // namespace vux
