// Key names and default representations.
#include <cstdio>
#include <initializer_list>

#include "bindings/bindings.h"
#include "terminal/terminal.h"

namespace vux {

// Ends in a zero byte so that, taken as a string, it reads as a sequence of one key;
// is_interrupt_character compares against the first byte alone.
const char interrupt_character[2] = {3, 0};

namespace {

// The last run starts at 159 with eight names, so it ends at 166, the table's last slot; a run
// reaching past it would make the constexpr table fail to build.
constexpr int extended_name_count = 167;  // scan codes 0 to 166

// Runs of consecutive scan codes and their names.
struct NameRun {
    int first_code;
    // Names for first_code, first_code + 1 and so on, one for each consecutive code.
    std::initializer_list<const char*> names;
};

constexpr std::array<const char*, extended_name_count> make_extended_names() {
    const NameRun runs[] = {
        {1, {"Alt-Esc"}},
        {3, {"Null"}},
        {14, {"Alt-Backsp", "BACKTAB"}},
        {16, {"Alt-Q", "Alt-W", "Alt-E", "Alt-R", "Alt-T", "Alt-Y", "Alt-U", "Alt-I", "Alt-O",
              "Alt-P", "Alt-[", "Alt-]", "Alt-Return"}},
        {30, {"Alt-A", "Alt-S", "Alt-D", "Alt-F", "Alt-G", "Alt-H", "Alt-J", "Alt-K", "Alt-L",
              "Alt-;", "Alt-'", "Alt-`"}},
        {43, {"Alt-\\", "Alt-Z", "Alt-X", "Alt-C", "Alt-V", "Alt-B", "Alt-N", "Alt-M", "Alt-,",
              "Alt-.", "Alt-/"}},
        {55, {"Alt-Pad*"}},
        {59, {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"}},
        {71, {"Home", "^", "PgUp", "Alt-Pad-", "<-"}},
        {77, {"->"}},
        {78, {"Alt-Pad+", "End", "v", "PgDn", "Ins", "Del"}},
        {84, {"Shift-F1", "Shift-F2", "Shift-F3", "Shift-F4", "Shift-F5", "Shift-F6", "Shift-F7",
              "Shift-F8", "Shift-F9", "Shift-F10"}},
        {94, {"Ctrl-F1", "Ctrl-F2", "Ctrl-F3", "Ctrl-F4", "Ctrl-F5", "Ctrl-F6", "Ctrl-F7",
              "Ctrl-F8", "Ctrl-F9", "Ctrl-F10"}},
        {104, {"Alt-F1", "Alt-F2", "Alt-F3", "Alt-F4", "Alt-F5", "Alt-F6", "Alt-F7", "Alt-F8",
               "Alt-F9", "Alt-F10"}},
        {114, {"Ctrl-PrtSc", "Ctrl-<-", "Ctrl-->", "Ctrl-End", "Ctrl-PgDn", "Ctrl-Home"}},
        {120, {"Alt-1", "Alt-2", "Alt-3", "Alt-4", "Alt-5", "Alt-6", "Alt-7", "Alt-8", "Alt-9",
               "Alt-0", "Alt--", "Alt-="}},
        {132, {"Ctrl-PgUp", "F11", "F12", "Shift-F11", "Shift-F12", "Ctrl-F11", "Ctrl-F12",
               "Alt-F11", "Alt-F12"}},
        // The enhanced keyboard's keys: the keypad's operators and middle key with
        // Ctrl, the grey cursor and editing keys with Alt, Tab with Ctrl or Alt.
        {141, {"Ctrl-Up", "Ctrl-Pad-", "Ctrl-Pad5", "Ctrl-Pad+", "Ctrl-Down", "Ctrl-Ins",
               "Ctrl-Del", "Ctrl-Tab", "Ctrl-Pad/", "Ctrl-Pad*", "Alt-Home", "Alt-Up", "Alt-PgUp"}},
        {155, {"Alt-Left"}},
        {157, {"Alt-Right"}},
        {159, {"Alt-End", "Alt-Down", "Alt-PgDn", "Alt-Ins", "Alt-Del", "Alt-Pad/", "Alt-Tab",
               "Alt-PadEnter"}},
    };
    // Value-initialised, so every code that no run covers, such as 0, 2 or 4 to 13, stays nullptr,
    // which scan_code_name treats as unnamed.
    std::array<const char*, extended_name_count> table{};
    for (const NameRun& run : runs) {
        int code = run.first_code;
        for (const char* name : run.names) table[code++] = name;
    }
    return table;
}

// Names of the PC scan codes that follow the extended-key prefix.
constexpr std::array<const char*, extended_name_count> extended_key_names = make_extended_names();

struct FixedName {
    int byte;
    const char* name;
};
// Checked before the general rules in byte_name: without them 8 would read as Ctrl-H, 13 as Ctrl-M
// and 127 as an octal escape.
constexpr FixedName fixed_names[] = {
    {8, "Backspace"}, {9, "Tab"}, {10, "Linefeed"}, {13, "Return"},
    {27, "Esc"},      {32, "Space"}, {127, "Ctrl-Backsp"},
};

// A byte as a backslash and three octal digits.
std::string octal(int b) {
    char digits[8];
    // Masking keeps the value within 0 to 255, at most three octal digits, so the four characters
    // and the terminator fit; 200 gives \310.
    std::snprintf(digits, sizeof digits, "\\%03o", b & 0xFF);
    return digits;
}

// Fixed names win first. Other control bytes become Ctrl- with the byte plus 64, so 1 gives
// Ctrl-A. Printable bytes stand for themselves, and the rest, 128 and up, become octal escapes.
std::string byte_name(int b) {
    for (const FixedName& f : fixed_names)
        if (f.byte == b) return f.name;
    if (b < 32) return std::string("Ctrl-") + char(b + 64);
    if (b < 127) return std::string(1, char(b));
    return octal(b);
}

std::string scan_code_name(int code) {
    // Codes past the table or in its gaps become Ext- plus the octal form, so 2 gives Ext-\002.
    if (code < extended_name_count && extended_key_names[code] != nullptr) return extended_key_names[code];
    return "Ext-" + octal(code);
}

}  // namespace

std::size_t whole_key_length(std::string_view keys, std::size_t at) {
    // A prefix byte opens a two-byte key only when a byte follows it; at the end of the sequence
    // it stands alone as a one-byte key. The caller must pass an at below the size.
    const bool extended = static_cast<unsigned char>(keys[at]) == extended_key_prefix && at + 1 < keys.size();
    return extended ? 2 : 1;
}

bool is_extended_key(std::string_view key) {
    return key.size() == 2 && static_cast<unsigned char>(key[0]) == extended_key_prefix;
}

bool is_interrupt_key(std::string_view key) { return key.size() == 1 && is_interrupt_character(key[0]); }

bool holds_interrupt_key(std::string_view keys) {
    // The second byte of an extended key is never tested on its own, since is_interrupt_key needs
    // a key of one byte.
    for (const std::string_view key : WholeKeys{keys})
        if (is_interrupt_key(key)) return true;
    return false;
}

bool starts_with_character(std::string_view keys) {
    // Only the first whole key matters; a lone prefix byte at the end is one byte long and falls
    // through to the printable range test.
    if (keys.empty() || is_extended_key(keys.substr(0, whole_key_length(keys, 0)))) return false;
    const unsigned char first = static_cast<unsigned char>(keys[0]);
    return first >= 32 && first <= 126;
}

std::string key_name(std::string_view key) {
    if (key.empty()) return "";
    // Bytes after the first whole key are not read.
    if (is_extended_key(key)) return scan_code_name(static_cast<unsigned char>(key[1]));
    return byte_name(static_cast<unsigned char>(key[0]));
}

std::string sequence_representation(std::string_view keys) {
    std::string representation;
    for (const std::string_view key : WholeKeys{keys}) {
        // Names are joined by one space, so two Esc bytes read as Esc Esc.
        if (!representation.empty()) representation += ' ';
        representation += key_name(key);
    }
    return representation;
}

// Only the low eight bits of the argument are compared.
bool is_interrupt_character(int byte) { return (byte & 0xFF) == interrupt_character[0]; }

bool ends_in_lone_prefix(std::string_view keys) {
    std::string_view last;
    // Empty keys leave last empty, which gives false.
    for (std::string_view key : WholeKeys{keys}) last = key;
    return last.size() == 1 && static_cast<unsigned char>(last[0]) == extended_key_prefix;
}

std::string sequence_form(const Key& key) {
    // An empty result means the key has no byte form; the kinds listed without a return all end
    // there.
    switch (key.kind) {
        case KeyKind::byte: return std::string(1, char(key.code));
        case KeyKind::extended: return {char(extended_key_prefix), char(key.code)};
        case KeyKind::character: return key.bytes;
        case KeyKind::no_pc_code:
        case KeyKind::prefix_byte:
        case KeyKind::resized:
        case KeyKind::end_of_input: break;
    }
    return {};
}

}  // namespace vux
