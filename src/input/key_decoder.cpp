// The key decoder: what terminals send for function, cursor and editing keys,
// for keys with modifiers and for Alt, and the PC keys the rest of the program
// knows them by.
//
// A control sequence (ESC [ or ESC O) is read once into its parts: a private
// marker, parameters with their colon-separated parts, and the final byte.
// The parts are then looked up in the tables below: the number of ESC [ n ~,
// the final letter of ESC [ X and ESC O X, the key code of kitty's and xterm's
// ESC [ code ; m u and ESC [ 27 ; m ; code ~. Every form ends at one key of the
// key table and the modifiers held, and the PC keyboard's rules give the code.
#include <algorithm>
#include <array>
#include <iterator>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/input.h"
#include "input/keyboard_protocol.h"

namespace vux {

namespace {

// ---- What the PC keyboard gives ------------------------------------------------------------

// A key as the PC reports it: a byte (1 to 255), an extended key with its scan
// code, or no_code when the PC keyboard has no such key. The tables write a
// byte as its number.
struct PcCode {
    KeyKind kind = KeyKind::no_pc_code;
    int code = 0;
    constexpr PcCode() = default;
    constexpr PcCode(int byte) : kind(KeyKind::byte), code(byte) {}
    constexpr PcCode(KeyKind kind_, int code_) : kind(kind_), code(code_) {}
    constexpr bool operator==(const PcCode&) const = default;
};
constexpr PcCode no_code{};
constexpr PcCode ext(int scan_code) { return {KeyKind::extended, scan_code}; }

// A key alone and with each modifier. Shift with no code of its own gives the
// plain key, as on a PC; Ctrl or Alt with no code is no key at all.
struct KeyCodes {
    PcCode plain, shift, ctrl, alt;
};

// Modifiers as this decoder counts them: Shift, Alt, Ctrl, and `other` for the
// ones a PC keyboard lacks (Super, Hyper), which leave no code at all.
constexpr int shift = 1;
constexpr int alt = 2;
constexpr int ctrl = 4;
constexpr int other = 8;

// The PC's order: Alt before Ctrl before Shift.
PcCode pc_code(const KeyCodes& key, int modifiers) {
    if (modifiers & other) return no_code;
    if (modifiers & alt) return key.alt;
    if (modifiers & ctrl) return key.ctrl;
    if ((modifiers & shift) && key.shift != no_code) return key.shift;
    return key.plain;
}

// The keys that are no characters. The keypad's keys follow kitty's numbering
// (57399 is pad_0, up to 57427 for pad_middle).
enum Key : unsigned char {
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    up, down, right, left, home, end, ins, del, pgup, pgdn,
    backtab, esc, enter, tab, backspace,
    pad_0, pad_1, pad_2, pad_3, pad_4, pad_5, pad_6, pad_7, pad_8, pad_9,
    pad_decimal, pad_divide, pad_multiply, pad_subtract, pad_add, pad_enter, pad_equal, pad_separator,
    pad_left, pad_right, pad_up, pad_down, pad_pgup, pad_pgdn, pad_home, pad_end, pad_ins, pad_del,
    pad_middle,
    print_screen,
    foreign_key,  // a key the PC keyboard does not have (F13, Menu, media keys ...)
    key_count
};

// Alt with a keypad key types a character code on a PC, and Shift reverses Num
// Lock: neither has a code of its own.
constexpr KeyCodes keys[key_count] = {
    {ext(59), ext(84), ext(94), ext(104)},     {ext(60), ext(85), ext(95), ext(105)},
    {ext(61), ext(86), ext(96), ext(106)},     {ext(62), ext(87), ext(97), ext(107)},
    {ext(63), ext(88), ext(98), ext(108)},     {ext(64), ext(89), ext(99), ext(109)},
    {ext(65), ext(90), ext(100), ext(110)},    {ext(66), ext(91), ext(101), ext(111)},
    {ext(67), ext(92), ext(102), ext(112)},    {ext(68), ext(93), ext(103), ext(113)},
    {ext(133), ext(135), ext(137), ext(139)},  {ext(134), ext(136), ext(138), ext(140)},
    {ext(72), no_code, ext(141), ext(152)},    {ext(80), no_code, ext(145), ext(160)},   // up down
    {ext(77), no_code, ext(116), ext(157)},    {ext(75), no_code, ext(115), ext(155)},   // right left
    {ext(71), no_code, ext(119), ext(151)},    {ext(79), no_code, ext(117), ext(159)},   // home end
    {ext(82), no_code, ext(146), ext(162)},    {ext(83), no_code, ext(147), ext(163)},   // ins del
    {ext(73), no_code, ext(132), ext(153)},    {ext(81), no_code, ext(118), ext(161)},   // pgup pgdn
    {ext(15), ext(15), ext(148), ext(165)},    {27, 27, 27, ext(1)},                     // backtab esc
    {13, 13, 10, ext(28)},                     {9, ext(15), ext(148), ext(165)},         // enter tab
    {8, 8, 127, ext(14)},                                                                // backspace
    {'0', no_code, ext(146), no_code},  {'1', no_code, ext(117), no_code},  {'2', no_code, ext(145), no_code},
    {'3', no_code, ext(118), no_code},  {'4', no_code, ext(115), no_code},  {'5', no_code, ext(143), no_code},
    {'6', no_code, ext(116), no_code},  {'7', no_code, ext(119), no_code},  {'8', no_code, ext(141), no_code},
    {'9', no_code, ext(132), no_code},  {'.', no_code, ext(147), no_code},  {'/', no_code, ext(149), ext(164)},
    {'*', no_code, ext(150), ext(55)},  {'-', no_code, ext(142), ext(74)},  {'+', no_code, ext(144), ext(78)},
    {13, no_code, 10, ext(166)},        {'=', no_code, no_code, no_code},   {',', no_code, no_code, no_code},
    {ext(75), no_code, ext(115), no_code}, {ext(77), no_code, ext(116), no_code},  // pad left right
    {ext(72), no_code, ext(141), no_code}, {ext(80), no_code, ext(145), no_code},  // pad up down
    {ext(73), no_code, ext(132), no_code}, {ext(81), no_code, ext(118), no_code},  // pad pgup pgdn
    {ext(71), no_code, ext(119), no_code}, {ext(79), no_code, ext(117), no_code},  // pad home end
    {ext(82), no_code, ext(146), no_code}, {ext(83), no_code, ext(147), no_code},  // pad ins del
    {no_code, no_code, ext(143), no_code},                                         // pad middle
    {no_code, no_code, ext(114), no_code},                                         // print screen
    {no_code, no_code, no_code, no_code},                                          // foreign key
};

// The character keys of the main block, as a US keyboard has them: the
// unshifted character of each key, and what Shift gives.
constexpr std::string_view unshifted = "1234567890-=[];'`\\,./";
constexpr std::string_view shifted = "!@#$%^&*()_+{}:\"~|<>?";

// ESC and one of these (Alt and the key): the first scan code of each run.
constexpr std::pair<std::string_view, int> alt_runs[] = {
    {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30}, {"\\zxcvbnm,./", 43}, {"1234567890-=", 120}};

constexpr PcCode alt_code_of(char c) {
    for (const auto& [run, first] : alt_runs)
        if (const std::size_t at = run.find(c); at != std::string_view::npos) return ext(first + int(at));
    return no_code;
}

// Ctrl with a key of the main block, on a PC: the control characters, and Null for Ctrl-2.
constexpr PcCode ctrl_code_of(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    switch (c) {
        case '[': return 27;
        case '\\': return 28;
        case ']': return 29;
        case '6': return 30;
        case '-': return 31;
        case '2': return ext(3);
        case ' ': return ext(3);  // what terminals send for Ctrl-Space: the byte 0
        default: return no_code;
    }
}

// Each printable character as the key that types it: the character itself,
// and the codes of its key with Shift, Ctrl and Alt ('A' and 'a' are one key,
// so are '!' and '1'). xterm reports the shifted character, kitty the unshifted one.
constexpr std::array<KeyCodes, 128> make_character_keys() {
    std::array<KeyCodes, 128> table{};
    for (int c = ' '; c <= '~'; ++c) {
        char key = char(c);
        if (key >= 'A' && key <= 'Z') key = char(key - 'A' + 'a');
        if (const std::size_t at = shifted.find(key); at != std::string_view::npos) key = unshifted[at];
        const std::size_t at = unshifted.find(key);
        const int with_shift = key >= 'a' && key <= 'z'       ? key - 'a' + 'A'
                               : at != std::string_view::npos ? shifted[at]
                                                              : c;
        table[std::size_t(c)] = {c, with_shift, ctrl_code_of(key), alt_code_of(key)};
    }
    return table;
}
constexpr std::array<KeyCodes, 128> character_keys = make_character_keys();

// ---- The sequences' tables -----------------------------------------------------------------

struct NumberRow {
    int number;     // n of ESC [ n ~
    Key key;
    int modifiers;  // held down for the key to send this
};

constexpr NumberRow tilde_rows[] = {
    {1, home, 0},    {2, ins, 0},     {3, del, 0},     {4, end, 0},     {5, pgup, 0},    {6, pgdn, 0},
    {7, home, 0},    {8, end, 0},     {11, f1, 0},     {12, f2, 0},     {13, f3, 0},     {14, f4, 0},
    {15, f5, 0},     {17, f6, 0},     {18, f7, 0},     {19, f8, 0},     {20, f9, 0},     {21, f10, 0},
    {23, f11, 0},    {24, f12, 0},
    // rxvt and the Linux console: Shift-F3 to Shift-F10.
    {25, f3, shift}, {26, f4, shift}, {28, f5, shift}, {29, f6, shift}, {31, f7, shift}, {32, f8, shift},
    {33, f9, shift}, {34, f10, shift},
};

struct LetterRow {
    char final;
    Key key;
    int modifiers;
};

// ESC [ X and ESC [ 1 ; m X.
constexpr LetterRow csi_letters[] = {
    {'A', up, 0},     {'B', down, 0},    {'C', right, 0},   {'D', left, 0},  {'H', home, 0},
    {'F', end, 0},    {'E', pad_middle, 0}, {'P', f1, 0},   {'Q', f2, 0},    {'R', f3, 0},
    {'S', f4, 0},     {'Z', backtab, 0},
    {'a', up, shift}, {'b', down, shift}, {'c', right, shift}, {'d', left, shift},  // rxvt
};

// ESC O X, ESC O m X and ESC O 1 ; m X. With application keypad mode on, the
// keypad sends p to y for 0 to 9 (the cursor and editing keys its keys are
// labelled with when Num Lock is off), and letters for Enter and the operators.
constexpr LetterRow ss3_letters[] = {
    {'A', up, 0},          {'B', down, 0},         {'C', right, 0},       {'D', left, 0},
    {'H', home, 0},        {'F', end, 0},          {'E', pad_middle, 0},  {'P', f1, 0},
    {'Q', f2, 0},          {'R', f3, 0},           {'S', f4, 0},
    {'a', up, ctrl},       {'b', down, ctrl},      {'c', right, ctrl},    {'d', left, ctrl},  // rxvt
    {'p', pad_ins, 0},     {'q', pad_end, 0},      {'r', pad_down, 0},    {'s', pad_pgdn, 0},
    {'t', pad_left, 0},    {'u', pad_middle, 0},   {'v', pad_right, 0},   {'w', pad_home, 0},
    {'x', pad_up, 0},      {'y', pad_pgup, 0},     {'n', pad_del, 0},     {'M', pad_enter, 0},
    {'k', pad_add, 0},     {'m', pad_subtract, 0}, {'j', pad_multiply, 0}, {'o', pad_divide, 0},
    {'l', pad_separator, 0}, {'X', pad_equal, 0},
};

// The Linux console's ESC [ [ A to ESC [ [ E.
constexpr LetterRow linux_letters[] = {{'A', f1, 0}, {'B', f2, 0}, {'C', f3, 0}, {'D', f4, 0}, {'E', f5, 0}};

// Key codes of ESC [ code ; m u and ESC [ 27 ; m ; code ~ that are no printable character.
constexpr NumberRow code_rows[] = {
    {8, backspace, 0}, {9, tab, 0}, {13, enter, 0}, {27, esc, 0}, {127, backspace, 0}, {57361, print_screen, 0},
};

// kitty's numbers for its keys beyond the character keys.
constexpr int kitty_pad_first = 57399;  // pad_0 ... pad_middle
constexpr int kitty_keys_first = 57358;  // Caps Lock, Scroll Lock ... up to the modifier keys
constexpr int kitty_keys_last = 57454;
constexpr int largest_character = 0x10FFFF;

template <std::size_t n>
const LetterRow* find_letter(const LetterRow (&table)[n], char final) {
    for (const LetterRow& row : table)
        if (row.final == final) return &row;
    return nullptr;
}

template <std::size_t n>
const NumberRow* find_number(const NumberRow (&table)[n], int number) {
    for (const NumberRow& row : table)
        if (row.number == number) return &row;
    return nullptr;
}

// ---- Reading a control sequence ------------------------------------------------------------

constexpr unsigned char escape = 27;
constexpr std::size_t longest_sequence = 64;  // longer is neither a key nor a reply
constexpr int max_fields = 4;                 // code, modifiers, text: no key needs more
constexpr int max_parts = 3;                  // code:shifted:base
constexpr int largest_number = 9999999;       // larger numbers are no key's
constexpr int absent = -1;                    // an empty field or part

struct ControlSequence {
    char introducer = 0;         // '[' or 'O'
    char marker = 0;             // a private marker after the introducer: ? > < =, or none
    char final = 0;
    bool linux_form = false;     // ESC [ [ X
    bool odd = false;            // intermediate bytes, too many fields or parts, too large a number...
    int count = 0;               // fields given; none when the parameters are empty
    int field[max_fields][max_parts];
    std::size_t length = 0;      // bytes of the whole sequence, or up to where it broke off
};

enum class Scan { complete, partial, broken };

bool is_marker(unsigned char c) { return c >= 0x3C && c <= 0x3F; }
bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

int part(const ControlSequence& s, int f, int p = 0) { return f < s.count ? s.field[f][p] : absent; }

// rxvt's Shift suffix $ is an intermediate byte elsewhere: it is the final byte
// after digits alone.
bool rxvt_shift_suffix(const ControlSequence& s, std::string_view text, std::size_t at) {
    if (s.introducer != '[' || s.marker != 0 || at <= 2) return false;
    return text.substr(2, at - 2).find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads the sequence that starts with ESC [ or ESC O at the start of `text`.
Scan scan_sequence(std::string_view text, ControlSequence& s) {
    s.introducer = text[1];
    for (auto& f : s.field) std::fill(std::begin(f), std::end(f), absent);
    std::size_t i = 2;
    if (s.introducer == '[' && i < text.size() && text[i] == '[') {
        s.linux_form = true;
        s.length = 4;
        if (text.size() < 4) return Scan::partial;
        s.final = text[3];
        return is_final(static_cast<unsigned char>(s.final)) ? Scan::complete : Scan::broken;
    }
    if (s.introducer == '[' && i < text.size() && is_marker(static_cast<unsigned char>(text[i]))) s.marker = text[i++];
    const std::size_t first_parameter = i;
    int f = 0, p = 0;
    for (; i < text.size(); ++i) {
        s.length = i;
        if (i >= longest_sequence) return Scan::broken;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= '0' && c <= '9') {
            int& value = s.field[f][p];
            value = value == absent ? 0 : value;
            if (value > largest_number / 10) s.odd = true;
            else value = value * 10 + (c - '0');
        } else if (c == ':') {
            if (p + 1 < max_parts) ++p;
            else s.odd = true;
        } else if (c == ';') {
            if (f + 1 < max_fields) ++f, p = 0;
            else s.odd = true;
        } else if (is_marker(c)) {
            s.odd = true;
        } else if (c == '$' && rxvt_shift_suffix(s, text, i)) {
            break;
        } else if (c >= 0x20 && c <= 0x2F) {
            s.odd = true;  // intermediate bytes: no key has them
        } else if (is_final(c)) {
            break;
        } else {
            return Scan::broken;
        }
    }
    if (i == text.size()) return Scan::partial;
    s.count = i > first_parameter ? f + 1 : 0;
    s.final = text[i];
    s.length = i + 1;
    return Scan::complete;
}

// ---- What a sequence means -----------------------------------------------------------------

enum class Meaning {
    key,      // a key was pressed: `key` with `modifiers`
    release,  // a key was let go
    reply,    // the terminal's answer to a question: `reply` says which
    unknown,  // no table names it: its bytes are delivered as they came
};

struct KeyEvent {
    Meaning meaning = Meaning::unknown;
    const KeyCodes* key = nullptr;
    int modifiers = 0;
    TerminalReply reply = TerminalReply::none;
};

KeyEvent unknown() { return {}; }
KeyEvent reply(TerminalReply which) { return {Meaning::reply, nullptr, 0, which}; }

// The modifier field m[:event]: m = 1 + Shift 1, Alt 2, Ctrl 4, then 8 (xterm's
// Meta, kitty's Super), Hyper 16, Meta 32, Caps Lock 64, Num Lock 128; the
// locks change no key. The event is 1 press, 2 repeat, 3 release.
KeyEvent with_modifiers(const KeyCodes& key, int implied, const ControlSequence& s, int f, bool eight_is_meta) {
    const int m = part(s, f) == absent ? 1 : part(s, f);
    const int event = part(s, f, 1) == absent ? 1 : part(s, f, 1);
    if (m < 1 || m > 256 || event < 1 || event > 3 || part(s, f, 2) != absent) return unknown();
    const int bits = m - 1;
    int modifiers = implied | (bits & (shift | alt | ctrl));
    if (bits & 8) modifiers |= eight_is_meta ? alt : other;
    if (bits & 16) modifiers |= other;
    if (bits & 32) modifiers |= alt;
    return {event == 3 ? Meaning::release : Meaning::key, &key, modifiers};
}

// The key that kitty's and xterm's code stands for: a printable character, a
// key of the code table or of kitty's own numbers, or any other character,
// which is no PC key.
const KeyCodes* key_of_code(int code) {
    if (code >= ' ' && code <= '~') return &character_keys[std::size_t(code)];
    if (const NumberRow* row = find_number(code_rows, code)) return &keys[row->key];
    if (code >= kitty_pad_first && code <= kitty_pad_first + (pad_middle - pad_0)) return &keys[pad_0 + (code - kitty_pad_first)];
    if (code >= kitty_keys_first && code <= kitty_keys_last) return &keys[foreign_key];
    const bool private_use = code >= 0xE000 && code <= 0xF8FF;  // kitty's numbers; any others are unknown
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code >= 128 && code <= largest_character && !private_use && !surrogate) return &keys[foreign_key];
    return nullptr;
}

KeyEvent code_key(const ControlSequence& s, int code_field, int modifier_field, bool eight_is_meta) {
    const KeyCodes* key = key_of_code(part(s, code_field));
    return key ? with_modifiers(*key, 0, s, modifier_field, eight_is_meta) : unknown();
}

KeyEvent letter_key(const LetterRow* row, const ControlSequence& s, int modifier_field) {
    return row ? with_modifiers(keys[row->key], row->modifiers, s, modifier_field, true) : unknown();
}

// ESC O X, ESC O m X (xterm-xfree86), ESC O 1 ; m X, ESC O 0 ; m X.
KeyEvent ss3_key(const ControlSequence& s) {
    const LetterRow* row = find_letter(ss3_letters, s.final);
    if (s.count == 0 || (s.count == 1 && part(s, 0, 1) == absent)) return letter_key(row, s, 0);
    // mlterm's keypad with modifiers: ESC O 0 ; m k as ESC O 1 ; m k.
    if (s.count == 2 && (part(s, 0) == 1 || part(s, 0) == 0)) return letter_key(row, s, 1);
    return unknown();
}

// ESC [ n ~, ESC [ n ; m ~, rxvt's ESC [ n ^ (Ctrl), $ (Shift), @ (Ctrl and Shift),
// and xterm's modifyOtherKeys form ESC [ 27 ; m ; code ~.
KeyEvent numbered_key(const ControlSequence& s) {
    if (s.final == '~' && s.count == 3 && part(s, 0) == 27) return code_key(s, 2, 1, true);
    const NumberRow* row = find_number(tilde_rows, part(s, 0));
    if (row == nullptr || part(s, 0, 1) != absent) return unknown();
    if (s.final == '~' && s.count <= 2) return with_modifiers(keys[row->key], row->modifiers, s, 1, true);
    if (s.count != 1) return unknown();
    const int suffix = s.final == '$' ? shift : ctrl;  // @ is Ctrl and Shift: Ctrl wins
    return {Meaning::key, &keys[row->key], row->modifiers | suffix};
}

// ESC [ X and ESC [ 1 ; m X. A cursor position report, ESC [ row ; column R,
// looks like xterm's F3 with modifiers: row 1 and a modifier xterm can send is F3.
KeyEvent csi_letter_key(const ControlSequence& s) {
    const LetterRow* row = find_letter(csi_letters, s.final);
    if (s.count == 0) return letter_key(row, s, 0);
    if (s.final == 'R' && s.count == 2 && !(part(s, 0) == 1 && part(s, 1) >= 2 && part(s, 1) <= 16))
        return reply(TerminalReply::none);
    if (s.count == 2 && part(s, 0) == 1 && part(s, 0, 1) == absent) return letter_key(row, s, 1);
    return unknown();
}

// Private markers begin the terminal's replies, never a key; the keyboard
// protocol's table says what each means.
KeyEvent marked_reply(const ControlSequence& s) {
    const bool plain = !s.odd && s.count <= 1 && part(s, 0, 1) == absent;
    return reply(answer_meaning(s.marker, s.final, plain));
}

KeyEvent interpret(const ControlSequence& s) {
    if (s.marker != 0) return marked_reply(s);
    if (s.odd) return unknown();
    if (s.linux_form) return letter_key(find_letter(linux_letters, s.final), s, 0);
    if (s.introducer == 'O') return ss3_key(s);
    switch (s.final) {
        case '~': case '^': case '$': case '@':
            return numbered_key(s);
        case 'u':  // kitty's ESC [ code[:alternates] ; m[:event] ; text u, and xterm's ESC [ code ; m u
            if (s.count < 1 || s.count > 3 || part(s, 0, 2) != absent) return unknown();
            return code_key(s, 0, 1, false);
        default:
            return csi_letter_key(s);
    }
}

// ---- Results -------------------------------------------------------------------------------

DecodedKey result(Decoded kind, std::size_t consumed) {
    DecodedKey d;
    d.kind = kind;
    d.consumed = consumed;
    return d;
}

DecodedKey single_byte(Decoded kind, unsigned char byte) {
    DecodedKey d = result(kind, 1);
    d.code = byte;
    return d;
}

DecodedKey pc_key(PcCode code, std::size_t consumed) {
    if (code == no_code) return result(Decoded::no_pc_code, consumed);
    DecodedKey d = result(Decoded::key, consumed);
    d.key = code.kind;
    d.code = code.code;
    return d;
}

DecodedKey wait_for_more() { return DecodedKey{}; }
DecodedKey escape_key() { return single_byte(Decoded::none, escape); }

DecodedKey from_event(const KeyEvent& event, std::size_t length) {
    switch (event.meaning) {
        case Meaning::key: return pc_key(pc_code(*event.key, event.modifiers), length);
        case Meaning::release: return result(Decoded::dropped, length);
        case Meaning::reply: {
            DecodedKey d = result(Decoded::dropped, length);
            d.reply = event.reply;
            return d;
        }
        case Meaning::unknown: break;
    }
    return escape_key();  // its bytes one by one
}

// ESC and one more byte, within the escape delay: Alt with that key.
PcCode alt_with(unsigned char next) {
    if (next == '\t') return ext(165);              // Alt-Tab (BACKTAB where the entry's kcbt says so)
    if (next == 8 || next == 127) return ext(14);   // either byte of the Backspace key: Alt-Backsp
    if (next == '\r') return ext(28);               // Alt-Return
    if (next >= 'A' && next <= 'Z') next = static_cast<unsigned char>(next - 'A' + 'a');
    return next < 128 ? alt_code_of(char(next)) : no_code;
}

// ESC [ or ESC O at the start of `pending`. Cut short by the escape delay, ESC [
// and ESC O alone are Alt-[ and Alt-O; anything longer is no key, and its bytes
// are delivered as they came.
DecodedKey decode_control_sequence(std::string_view pending, bool delay_expired) {
    ControlSequence s;
    const Scan scan = scan_sequence(pending, s);
    if (scan == Scan::complete) return from_event(interpret(s), s.length);
    if (scan == Scan::partial && !delay_expired) return wait_for_more();
    // A reply cut short or broken off counts as keys: the keyboard has waited
    // long enough for its rest (see its reply window).
    if (scan == Scan::partial && pending.size() == 2) return pc_key(alt_with(static_cast<unsigned char>(pending[1])), 2);
    return escape_key();
}

// ESC and another ESC: a whole sequence after the first is rxvt's Alt form of
// that key, when Alt with it has a code; otherwise the first ESC is an Esc key
// and decoding starts again at the second (Esc Esc is two keys).
DecodedKey decode_double_escape(std::string_view pending, bool delay_expired) {
    const std::string_view rest = pending.substr(1);
    if (rest.size() < 2) return delay_expired ? escape_key() : wait_for_more();
    if (rest[1] != '[' && rest[1] != 'O') return escape_key();
    ControlSequence s;
    const Scan scan = scan_sequence(rest, s);
    if (scan == Scan::partial && !delay_expired) return wait_for_more();
    if (scan != Scan::complete) return escape_key();
    const KeyEvent event = interpret(s);
    if (event.meaning != Meaning::key) return escape_key();
    const PcCode code = pc_code(*event.key, event.modifiers | alt);
    return code != no_code ? pc_key(code, 1 + s.length) : escape_key();
}

DecodedKey decode_escape(std::string_view pending, bool delay_expired) {
    if (pending.size() < 2) return delay_expired ? escape_key() : wait_for_more();
    const unsigned char next = static_cast<unsigned char>(pending[1]);
    if (next == '[' || next == 'O') return decode_control_sequence(pending, delay_expired);
    if (next == escape) return decode_double_escape(pending, delay_expired);
    const PcCode code = alt_with(next);
    return code != no_code ? pc_key(code, 2) : escape_key();
}

// ---- The key strings looked up whole ---------------------------------------------------------

// The child of `node` that `byte` leads to, or -1.
int child_of(const KeyTree& tree, int node, unsigned char byte) {
    for (int at = tree.nodes[std::size_t(node)].child; at >= 0; at = tree.nodes[std::size_t(at)].sibling)
        if (tree.nodes[std::size_t(at)].byte == byte) return at;
    return -1;
}

// A later string with the same bytes replaces the key: the entry's strings are
// added after the built-in forms, so the entry settles what they leave open.
void add_key(KeyTree& tree, std::string_view bytes, PcCode code) {
    int node = 0;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        int next = child_of(tree, node, byte);
        if (next < 0) {
            next = int(tree.nodes.size());
            KeyTree::Node added;
            added.byte = byte;
            added.sibling = tree.nodes[std::size_t(node)].child;
            tree.nodes.push_back(added);
            tree.nodes[std::size_t(node)].child = next;
        }
        node = next;
    }
    KeyTree::Node& end = tree.nodes[std::size_t(node)];
    end.ends_key = true;
    end.kind = code.kind;
    end.code = code.code;
}

// xterm's forms that take no parameters, from the tables: ESC [ n ~ with rxvt's
// suffixes, ESC [ X, ESC O X and the Linux console's ESC [ [ X. The forms with
// parameters are read by the control sequence reader.
KeyTree builtin_tree() {
    KeyTree tree;
    tree.nodes.reserve(256);
    tree.nodes.push_back(KeyTree::Node{});
    const char escape_char = char(escape);
    for (const NumberRow& row : tilde_rows) {
        char head[8] = {escape_char, '['};
        std::size_t length = 2;
        if (row.number >= 10) head[length++] = char('0' + row.number / 10);
        head[length++] = char('0' + row.number % 10);
        ++length;  // the suffix
        const auto with = [&](char suffix) {
            head[length - 1] = suffix;
            return std::string_view(head, length);
        };
        add_key(tree, with('~'), pc_code(keys[row.key], row.modifiers));
        add_key(tree, with('^'), pc_code(keys[row.key], row.modifiers | ctrl));
        add_key(tree, with('$'), pc_code(keys[row.key], row.modifiers | shift));
        add_key(tree, with('@'), pc_code(keys[row.key], row.modifiers | ctrl));
    }
    for (const LetterRow& row : csi_letters) {
        const char text[] = {escape_char, '[', row.final};
        add_key(tree, std::string_view(text, sizeof text), pc_code(keys[row.key], row.modifiers));
    }
    for (const LetterRow& row : ss3_letters) {
        const char text[] = {escape_char, 'O', row.final};
        add_key(tree, std::string_view(text, sizeof text), pc_code(keys[row.key], row.modifiers));
    }
    for (const LetterRow& row : linux_letters) {
        const char text[] = {escape_char, '[', '[', row.final};
        add_key(tree, std::string_view(text, sizeof text), pc_code(keys[row.key], row.modifiers));
    }
    return tree;
}

struct TreeMatch {
    PcCode code = no_code;      // the longest key string the input starts with
    std::size_t length = 0;     // its bytes
    bool prefix = false;        // the whole input is a proper prefix of a longer one
};

const KeyTree& builtin_forms() {
    static const KeyTree tree = builtin_tree();
    return tree;
}

// The tree's nodes, built at the first lookup: a copy of the built-in forms
// (far cheaper than adding them again) with the entry's strings added.
void build_nodes(const KeyTree& tree) {
    if (!tree.nodes.empty()) return;
    KeyTree built = builtin_forms();
    for (const EntryKey& key : tree.entry)
        if (!key.bytes.empty()) add_key(built, key.bytes, key.code == 0 ? no_code : ext(key.code));
    tree.nodes = std::move(built.nodes);
}

TreeMatch find_in_tree(std::string_view pending, const KeyTree& tree) {
    build_nodes(tree);
    TreeMatch match;
    int node = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        node = child_of(tree, node, static_cast<unsigned char>(pending[i]));
        if (node < 0) return match;
        const KeyTree::Node& here = tree.nodes[std::size_t(node)];
        if (here.ends_key) {
            match.code = PcCode(here.kind, here.code);
            match.length = i + 1;
        }
    }
    match.prefix = tree.nodes[std::size_t(node)].child >= 0;
    return match;
}

// ---- Characters of more than one byte ----------------------------------------------------

// The second byte's range after each lead byte, so that overlong forms, surrogates
// and numbers beyond U+10FFFF are no characters; the bytes after it are 80 to BF.
struct LeadByte {
    unsigned char lead_first, lead_last;
    unsigned char second_first, second_last;
    std::size_t length;
};
constexpr LeadByte lead_bytes[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

const LeadByte* lead_byte(unsigned char c) {
    for (const LeadByte& lead : lead_bytes)
        if (c >= lead.lead_first && c <= lead.lead_last) return &lead;
    return nullptr;
}

// A UTF-8 character is one key; a byte that begins none (Latin-1, a lone
// continuation byte, a broken or overlong form) is delivered as itself.
DecodedKey decode_character(std::string_view pending, bool delay_expired, const LeadByte& lead) {
    const unsigned char first = static_cast<unsigned char>(pending[0]);
    for (std::size_t i = 1; i < lead.length; ++i) {
        if (i == pending.size()) return delay_expired ? single_byte(Decoded::none, first) : wait_for_more();
        const unsigned char c = static_cast<unsigned char>(pending[i]);
        const bool fits = i == 1 ? c >= lead.second_first && c <= lead.second_last : c >= 0x80 && c <= 0xBF;
        if (!fits) return single_byte(Decoded::none, first);
    }
    return result(Decoded::character, lead.length);
}

}  // namespace

int escape_delay_ms(const char* value) {
    if (value == nullptr || *value == '\0') return default_escape_delay_ms;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    if (*end != '\0' || ms < 0 || ms > std::numeric_limits<int>::max()) return default_escape_delay_ms;
    return static_cast<int>(ms);
}

KeyTree key_tree(std::vector<EntryKey> entry) {
    KeyTree tree;
    tree.entry = std::move(entry);
    return tree;
}

const KeyTree& builtin_key_tree() {
    static const KeyTree tree;  // no entry: the built-in forms alone, built when first looked up
    return tree;
}

// The key strings come first, whatever their first byte: a proper prefix of one
// waits for the rest within the escape delay, and the longest one the input
// starts with is the key.
DecodedKey decode_key(std::string_view pending, bool delay_expired, bool erase_is_del, const KeyTree& keys) {
    if (pending.empty()) return wait_for_more();
    const TreeMatch match = find_in_tree(pending, keys);
    if (match.prefix && !delay_expired) return wait_for_more();
    if (match.length > 0) return pc_key(match.code, match.length);
    const unsigned char first = static_cast<unsigned char>(pending[0]);
    if (first == 0) return pc_key(ext(3), 1);  // Ctrl-Space: the PC's Null key
    if (erase_is_del && (first == 8 || first == 127)) return single_byte(Decoded::key, first == 8 ? 127 : 8);
    if (const LeadByte* lead = lead_byte(first)) return decode_character(pending, delay_expired, *lead);
    if (first != escape) return single_byte(Decoded::none, first);
    return decode_escape(pending, delay_expired);
}

}  // namespace vux
