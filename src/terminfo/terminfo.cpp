// The terminal's description: every string the screen sends is taken from the
// terminfo entry of TERM, read once with ncurses' terminfo library, and a
// capability the entry lacks is never sent. Without an entry the program keeps
// to the ANSI set every ANSI console understands. Padding ($<n>) is for
// terminals of old that needed time; it is never sent as text.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "terminfo/terminfo.h"

// Last: term.h names every capability as a macro.
#include <term.h>

namespace vux {

TerminalDescription terminal_description;

namespace {

// Each capability read straight from the library's arrays (term.h names each
// slot), which costs far less than a search by name.
using EntrySlot = const char* (*)();

struct CapabilityName {
    Cap cap;
    EntrySlot name;
    int parameters;
};

constexpr CapabilityName capability_names[] = {
    {Cap::cup, []() -> const char* { return cursor_address; }, 2},
    {Cap::home, []() -> const char* { return cursor_home; }, 0},
    {Cap::clear, []() -> const char* { return clear_screen; }, 0},
    {Cap::el, []() -> const char* { return clr_eol; }, 0},
    {Cap::ed, []() -> const char* { return clr_eos; }, 0},
    {Cap::smso, []() -> const char* { return enter_standout_mode; }, 0},
    {Cap::rmso, []() -> const char* { return exit_standout_mode; }, 0},
    {Cap::sgr0, []() -> const char* { return exit_attribute_mode; }, 0},
    {Cap::csr, []() -> const char* { return change_scroll_region; }, 2},
    {Cap::ind, []() -> const char* { return scroll_forward; }, 0},
    {Cap::indn, []() -> const char* { return parm_index; }, 1},
    {Cap::ech, []() -> const char* { return erase_chars; }, 1},
    {Cap::ich, []() -> const char* { return parm_ich; }, 1},
    {Cap::ich1, []() -> const char* { return insert_character; }, 0},
    {Cap::dch, []() -> const char* { return parm_dch; }, 1},
    {Cap::dch1, []() -> const char* { return delete_character; }, 0},
    {Cap::il, []() -> const char* { return parm_insert_line; }, 1},
    {Cap::il1, []() -> const char* { return insert_line; }, 0},
    {Cap::dl, []() -> const char* { return parm_delete_line; }, 1},
    {Cap::dl1, []() -> const char* { return delete_line; }, 0},
    {Cap::hpa, []() -> const char* { return column_address; }, 1},
    {Cap::vpa, []() -> const char* { return row_address; }, 1},
    {Cap::cuu, []() -> const char* { return parm_up_cursor; }, 1},
    {Cap::cuu1, []() -> const char* { return cursor_up; }, 0},
    {Cap::cud, []() -> const char* { return parm_down_cursor; }, 1},
    {Cap::cud1, []() -> const char* { return cursor_down; }, 0},
    {Cap::cuf, []() -> const char* { return parm_right_cursor; }, 1},
    {Cap::cuf1, []() -> const char* { return cursor_right; }, 0},
    {Cap::cub, []() -> const char* { return parm_left_cursor; }, 1},
    {Cap::cub1, []() -> const char* { return cursor_left; }, 0},
    {Cap::cr, []() -> const char* { return carriage_return; }, 0},
    {Cap::bel, []() -> const char* { return bell; }, 0},
    {Cap::smkx, []() -> const char* { return keypad_xmit; }, 0},
    {Cap::rmkx, []() -> const char* { return keypad_local; }, 0},
    {Cap::sc, []() -> const char* { return save_cursor; }, 0},
    {Cap::rc, []() -> const char* { return restore_cursor; }, 0},
};

// Without an entry: the cursor address, erasing the row and the screen's end,
// standout on and off, line feeds (scrolling at the bottom row), carriage
// return, backspace and the bell.
struct AnsiCapability {
    Cap cap;
    const char* text;
    int parameters;
};
constexpr AnsiCapability ansi_set[] = {
    {Cap::cup, "\033[%i%p1%d;%p2%dH", 2}, {Cap::home, "\033[H", 0}, {Cap::clear, "\033[H\033[J", 0},
    {Cap::el, "\033[K", 0},  {Cap::ed, "\033[J", 0},  {Cap::smso, "\033[7m", 0}, {Cap::rmso, "\033[27m", 0},
    {Cap::sgr0, "\033[0m", 0}, {Cap::ind, "\n", 0}, {Cap::cud1, "\n", 0}, {Cap::cub1, "\b", 0},
    {Cap::cr, "\r", 0}, {Cap::bel, "\a", 0},
};

// The keys the decoder takes from the entry, with their PC scan codes (0: none).
struct KeyName {
    EntrySlot name;
    int code;
};
constexpr KeyName key_names[] = {
    {[]() -> const char* { return key_btab; }, 15},
    {[]() -> const char* { return key_b2; }, 0},
    {[]() -> const char* { return key_f1; }, 59},
    {[]() -> const char* { return key_f2; }, 60},
    {[]() -> const char* { return key_f3; }, 61},
    {[]() -> const char* { return key_f4; }, 62},
    {[]() -> const char* { return key_f5; }, 63},
    {[]() -> const char* { return key_f6; }, 64},
    {[]() -> const char* { return key_f7; }, 65},
    {[]() -> const char* { return key_f8; }, 66},
    {[]() -> const char* { return key_f9; }, 67},
    {[]() -> const char* { return key_f10; }, 68},
    {[]() -> const char* { return key_f11; }, 133},
    {[]() -> const char* { return key_f12; }, 134},
    {[]() -> const char* { return key_home; }, 71},
    {[]() -> const char* { return key_end; }, 79},
    {[]() -> const char* { return key_ic; }, 82},
    {[]() -> const char* { return key_dc; }, 83},
    {[]() -> const char* { return key_ppage; }, 73},
    {[]() -> const char* { return key_npage; }, 81},
    {[]() -> const char* { return key_up; }, 72},
    {[]() -> const char* { return key_down; }, 80},
    {[]() -> const char* { return key_right; }, 77},
    {[]() -> const char* { return key_left; }, 75},
};

// Longer names are no terminal's: they are refused before the database is searched.
constexpr std::size_t longest_name = 128;

// A name that can only be looked up as a name: no path, nothing above the database.
bool usable_name(const char* name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > longest_name) return false;
    const std::string_view text(name);
    return text.find('/') == std::string_view::npos && text.find("..") == std::string_view::npos;
}

// A string the library formats, with the padding taken out; empty when it cannot.
std::string formatted(const std::string& text, int parameters, int first, int second) {
    if (parameters == 0) return text;
    const char* result = parameters == 1 ? tiparm(text.c_str(), first) : tiparm(text.c_str(), first, second);
    return result == nullptr ? std::string() : without_padding(result);
}

bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7e; }

// ESC [ (%i) %p1%d (; %p2%d) final, read as text: the plain template of
// ECMA-48's form, with its offset and final byte; false for any other.
bool read_plain_template(std::string_view text, int parameters, int& offset, char& final) {
    if (text.substr(0, 2) != "\033[") return false;
    text.remove_prefix(2);
    offset = 0;
    if (text.substr(0, 2) == "%i") {
        offset = 1;
        text.remove_prefix(2);
    }
    constexpr std::string_view numbers[] = {"%p1%d", "%p2%d"};
    for (int k = 0; k < parameters; ++k) {
        if (k > 0) {
            if (text.substr(0, 1) != ";") return false;
            text.remove_prefix(1);
        }
        if (text.substr(0, numbers[k].size()) != numbers[k]) return false;
        text.remove_prefix(numbers[k].size());
    }
    if (text.size() != 1 || !is_final_byte(text[0])) return false;
    final = text[0];
    return true;
}

std::string csi_form(int first, int second, int parameters, char final) {
    std::string text = "\033[";
    if (parameters >= 1) text += std::to_string(first);
    if (parameters == 2) text += ';' + std::to_string(second);
    return text + final;
}

// Settles whether a capability with parameters is ECMA-48's ESC [ numbers
// final, which is formatted here, and drops one the library cannot format.
// The plain template is told by its text; any other by formatting samples.
void classify(Capability& cap) {
    if (cap.parameters == 0) return;
    if (read_plain_template(cap.text, cap.parameters, cap.offset, cap.final)) {
        cap.standard = true;
        return;
    }
    const std::string& text = cap.text;
    const std::string sample = formatted(text, cap.parameters, 7, 11);
    if (sample.empty()) {
        cap.text.clear();
        return;
    }
    if (text.size() < 3 || text.compare(0, 2, "\033[") != 0) return;
    const std::string other = formatted(text, cap.parameters, 12, 4);
    if (other.empty()) {
        cap.text.clear();
        return;
    }
    const bool final_byte = is_final_byte(text.back());
    for (int offset : {0, 1}) {
        if (sample == csi_form(7 + offset, 11 + offset, cap.parameters, sample.back()) &&
            other == csi_form(12 + offset, 4 + offset, cap.parameters, sample.back()) && final_byte) {
            cap.standard = true;
            cap.offset = offset;
            cap.final = sample.back();
        }
    }
}

void set_capability(Cap cap, std::string_view text, int parameters) {
    Capability& slot = terminal_description.caps[int(cap)];
    slot = Capability{};
    slot.text = without_padding(text);
    slot.parameters = parameters;
    classify(slot);
}

void use_ansi_set() {
    for (const AnsiCapability& entry : ansi_set) set_capability(entry.cap, entry.text, entry.parameters);
}

const char* entry_string(EntrySlot slot) {
    const char* text = slot();
    return text == nullptr || text == reinterpret_cast<const char*>(-1) ? nullptr : text;
}

void read_keys(KeyTree& keys) {
    std::vector<EntryKey> entry;
    entry.reserve(std::size(key_names));
    for (const KeyName& key : key_names) {
        const char* text = entry_string(key.name);
        if (text != nullptr && *text != '\0') entry.push_back(EntryKey{text, key.code});
    }
    keys = key_tree(std::move(entry));
}

// The library's entry goes, and whatever was in use before is in use again.
void put_back_entry(TERMINAL* before) {
    TERMINAL* made = set_curterm(before);
    if (made != nullptr && made != before) del_curterm(made);
}

// A terminal that prints on paper, or a name for a kind of terminal (a modem
// line, a network login) rather than a terminal, cannot show a screen: the
// library found such an entry and refused it, leaving it in use. The start
// code, or start_ok when the library refused nothing it found.
int refused_entry() {
    if (cur_term == nullptr) return start_ok;
    // The library's own flags, not a search by name.
    if (hard_copy) return start_hard_copy;
    if (generic_type) return start_generic_terminal;
    return start_ok;
}

// The entry of TERM; false, with nothing read, when there is none to read or
// the entry names a terminal the program cannot drive (`refusal` says which).
bool read_entry(const char* name, int& refusal) {
    if (!usable_name(name)) return false;
    int error = 0;
    TERMINAL* before = cur_term;
    if (setupterm(name, term_output_fd(), &error) != 0 || error != 1) {
        if (cur_term != before) {
            refusal = refused_entry();
            put_back_entry(before);
        }
        return false;
    }
    for (const CapabilityName& entry : capability_names) {
        const char* text = entry_string(entry.name);
        if (text != nullptr) set_capability(entry.cap, text, entry.parameters);
    }
    read_keys(terminal_description.keys);
    // An entry the library takes may still say it is a hard-copy terminal.
    refusal = refused_entry();
    put_back_entry(before);
    return true;
}

}  // namespace

std::string without_padding(std::string_view text) {
    if (text.find("$<") == std::string_view::npos) return std::string(text);  // the common case: no padding
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '$' && at + 1 < text.size() && text[at + 1] == '<') {
            const std::size_t close = text.find('>', at);
            if (close != std::string_view::npos &&
                text.find_first_not_of("0123456789.*/", at + 2) == close) {
                at = close;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

const TerminalDescription& describe_terminal() {
    TerminalDescription& d = terminal_description;
    if (d.read) return d;
    d = TerminalDescription{};
    d.read = true;
    keyboard_use_keys(d.keys);
    const char* name = std::getenv("TERM");
    d.name = name == nullptr ? "" : name;
    d.from_entry = read_entry(name, d.refusal);
    if (!d.from_entry && d.refusal == start_ok) use_ansi_set();
    if (d.refusal == start_ok && !has(Cap::cup)) d.refusal = start_cannot_move_cursor;
    return d;
}

const KeyTree& terminal_entry_keys() { return terminal_description.keys; }

const std::string& terminal_type() { return terminal_description.name; }

namespace {
int output_fd = 1;  // where the console output goes, and whose terminal is described
}  // namespace

void term_set_output_fd(int fd) { output_fd = fd; }

int term_output_fd() { return output_fd; }

ShortForm short_form(char final, const int* values, const int* defaults, int count) {
    ShortForm form;
    auto put = [&form](char c) {
        if (form.length < sizeof form.bytes) form.bytes[form.length++] = c;
    };
    put('\033');
    put('[');
    while (count > 0 && values[count - 1] == defaults[count - 1]) --count;
    for (int k = 0; k < count; ++k) {
        if (k > 0) put(';');
        if (values[k] == defaults[k]) continue;
        char digits[12];
        int length = 0;
        unsigned number = values[k] < 0 ? 0u : unsigned(values[k]);
        do {
            digits[length++] = char('0' + number % 10);
            number /= 10;
        } while (number > 0);
        while (length > 0) put(digits[--length]);
    }
    put(final);
    return form;
}

namespace {

std::size_t digits_of(int value) {
    std::size_t count = 1;
    for (unsigned number = value < 0 ? 0u : unsigned(value); number >= 10; number /= 10) ++count;
    return count;
}

}  // namespace

std::size_t capability_short_form_length(const Capability& c, int first, int second) {
    // Every default is 1: the renderer asks this for every way of every
    // cursor move it weighs, so it is counted, not made.
    const int a = first + c.offset;
    const int b = second + c.offset;
    const std::size_t first_digits = a == 1 ? 0 : digits_of(a);
    if (c.parameters < 2 || b == 1) return 3 + first_digits;  // ESC [ a final
    return 4 + first_digits + digits_of(b);                     // ESC [ a ; b final
}

ShortForm capability_short_form(const Capability& c, int first, int second, int second_default) {
    const int values[2] = {first + c.offset, second + c.offset};
    const int defaults[2] = {1, second_default};
    return short_form(c.final, values, defaults, c.parameters);
}

void append_capability(std::string& out, Cap cap, int first, int second) {
    const Capability& c = capability(cap);
    if (c.text.empty()) return;
    if (c.parameters == 0) {
        out += c.text;
    } else if (c.standard) {
        // The region's bottom defaults to the last row, which is not known here: it is always written.
        out += capability_short_form(c, first, second, cap == Cap::csr ? -1 : 1).text();
    } else {
        out += formatted(c.text, c.parameters, first, second);
    }
}

void append_region_reset(std::string& out, int rows) {
    const Capability& c = capability(Cap::csr);
    if (c.text.empty()) return;
    if (c.standard) {
        constexpr int whole[2] = {1, 1};  // both at their defaults: the whole screen
        out += short_form(c.final, whole, whole, 2).text();
        return;
    }
    append_capability(out, Cap::csr, 0, rows - 1);
}

void forget_terminal_description() { terminal_description.read = false; }

}  // namespace vux
