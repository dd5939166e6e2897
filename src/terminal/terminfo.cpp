// The terminal's description: every string the screen sends is taken from the
// terminfo entry of TERM, read once with ncurses' terminfo library, and a
// capability the entry lacks is never sent. Without an entry the program keeps
// to the ANSI set every ANSI console understands. Padding ($<n>) is for
// terminals of old that needed time; it is never sent as text.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal/capabilities.h"
#include "terminal/testing.h"

// Last: term.h names every capability as a macro.
#include <term.h>

namespace vux {

TerminalDescription terminal_description;

namespace {

struct CapabilityName {
    Cap cap;
    const char* name;
    int parameters;
};

constexpr CapabilityName capability_names[] = {
    {Cap::cup, "cup", 2},   {Cap::home, "home", 0}, {Cap::clear, "clear", 0}, {Cap::el, "el", 0},
    {Cap::ed, "ed", 0},     {Cap::smso, "smso", 0}, {Cap::rmso, "rmso", 0},   {Cap::sgr0, "sgr0", 0},
    {Cap::csr, "csr", 2},   {Cap::ind, "ind", 0},   {Cap::indn, "indn", 1},   {Cap::ech, "ech", 1},
    {Cap::ich, "ich", 1},   {Cap::ich1, "ich1", 0}, {Cap::dch, "dch", 1},     {Cap::dch1, "dch1", 0},
    {Cap::il, "il", 1},     {Cap::il1, "il1", 0},   {Cap::dl, "dl", 1},       {Cap::dl1, "dl1", 0},
    {Cap::hpa, "hpa", 1},   {Cap::vpa, "vpa", 1},   {Cap::cuu, "cuu", 1},     {Cap::cuu1, "cuu1", 0},
    {Cap::cud, "cud", 1},   {Cap::cud1, "cud1", 0}, {Cap::cuf, "cuf", 1},     {Cap::cuf1, "cuf1", 0},
    {Cap::cub, "cub", 1},   {Cap::cub1, "cub1", 0}, {Cap::cr, "cr", 0},       {Cap::bel, "bel", 0},
    {Cap::smkx, "smkx", 0}, {Cap::rmkx, "rmkx", 0}, {Cap::sc, "sc", 0},       {Cap::rc, "rc", 0},
};

// Without an entry: the cursor address, erasing the row and the screen's end,
// standout on and off, line feeds (scrolling at the bottom row), carriage
// return, backspace and the bell.
constexpr CapabilityName ansi_set[] = {
    {Cap::cup, "\033[%i%p1%d;%p2%dH", 2}, {Cap::home, "\033[H", 0}, {Cap::clear, "\033[H\033[J", 0},
    {Cap::el, "\033[K", 0},  {Cap::ed, "\033[J", 0},  {Cap::smso, "\033[7m", 0}, {Cap::rmso, "\033[27m", 0},
    {Cap::sgr0, "\033[0m", 0}, {Cap::ind, "\n", 0}, {Cap::cud1, "\n", 0}, {Cap::cub1, "\b", 0},
    {Cap::cr, "\r", 0}, {Cap::bel, "\a", 0},
};

// The keys the decoder takes from the entry, with their PC codes (0: none).
struct KeyName {
    const char* name;
    int code;
};
constexpr KeyName key_names[] = {
    {"kcbt", entry_extended + 15}, {"kb2", 0},
    {"kf1", entry_extended + 59},  {"kf2", entry_extended + 60},  {"kf3", entry_extended + 61},
    {"kf4", entry_extended + 62},  {"kf5", entry_extended + 63},  {"kf6", entry_extended + 64},
    {"kf7", entry_extended + 65},  {"kf8", entry_extended + 66},  {"kf9", entry_extended + 67},
    {"kf10", entry_extended + 68}, {"kf11", entry_extended + 133}, {"kf12", entry_extended + 134},
    {"khome", entry_extended + 71}, {"kend", entry_extended + 79}, {"kich1", entry_extended + 82},
    {"kdch1", entry_extended + 83}, {"kpp", entry_extended + 73},  {"knp", entry_extended + 81},
    {"kcuu1", entry_extended + 72}, {"kcud1", entry_extended + 80}, {"kcuf1", entry_extended + 77},
    {"kcub1", entry_extended + 75},
};

// Longer names are no terminal's: they are refused before the database is searched.
constexpr std::size_t longest_name = 128;

// A name that can only be looked up as a name: no path, nothing above the database.
bool usable_name(const char* name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > longest_name) return false;
    return std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

// A string the library formats, with the padding taken out; empty when it cannot.
std::string formatted(const std::string& text, int parameters, int first, int second) {
    if (parameters == 0) return text;
    const char* result = parameters == 1 ? tiparm(text.c_str(), first) : tiparm(text.c_str(), first, second);
    return result == nullptr ? std::string() : without_padding(result);
}

std::string csi_form(int first, int second, int parameters, char final) {
    std::string text = "\033[";
    if (parameters >= 1) text += std::to_string(first);
    if (parameters == 2) text += ';' + std::to_string(second);
    return text + final;
}

// Settles whether the capability is ECMA-48's ESC [ numbers final, which this
// file formats itself, and drops one the library cannot format.
void classify(Capability& cap) {
    const std::string& text = cap.text;
    if (text.size() < 3 || text.compare(0, 2, "\033[") != 0) {
        if (cap.parameters > 0 && formatted(text, cap.parameters, 7, 11).empty()) cap.text.clear();
        return;
    }
    const char final = text.back();
    const bool final_byte = final >= 0x40 && final <= 0x7e;
    if (cap.parameters == 0) {
        cap.standard = final_byte && text.size() == 3;
        cap.final = final;
        return;
    }
    const std::string sample = formatted(text, cap.parameters, 7, 11);
    const std::string other = formatted(text, cap.parameters, 12, 4);
    if (sample.empty() || other.empty()) {
        cap.text.clear();
        return;
    }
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
    for (const CapabilityName& entry : ansi_set) set_capability(entry.cap, entry.name, entry.parameters);
}

const char* entry_string(const char* name) {
    const char* text = tigetstr(name);
    return text == nullptr || text == reinterpret_cast<const char*>(-1) ? nullptr : text;
}

void read_keys(KeyTree& keys) {
    std::vector<EntryKey> entry;
    for (const KeyName& key : key_names) {
        const char* text = entry_string(key.name);
        if (text != nullptr && *text != '\0') entry.push_back(EntryKey{text, key.code});
    }
    keys = key_tree(entry);
}

// The entry of TERM; false, with nothing read, when there is none to read.
bool read_entry(const char* name) {
    if (!usable_name(name)) return false;
    int error = 0;
    TERMINAL* before = cur_term;
    if (setupterm(name, term_output_fd(), &error) != 0 || error != 1) return false;
    for (const CapabilityName& entry : capability_names) {
        const char* text = entry_string(entry.name);
        if (text != nullptr) set_capability(entry.cap, text, entry.parameters);
    }
    read_keys(terminal_description.keys);
    TERMINAL* read = set_curterm(before);
    if (read != before) del_curterm(read);
    return true;
}

void put_parameter(std::string& out, int value, bool last) {
    if (value != 1) out += std::to_string(value);
    if (!last) out += ';';
}

}  // namespace

std::string without_padding(std::string_view text) {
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
    const char* name = std::getenv("TERM");
    d.name = name == nullptr ? "" : name;
    d.from_entry = read_entry(name);
    if (!d.from_entry) use_ansi_set();
    d.can_address = has(Cap::cup);
    return d;
}

const KeyTree& terminal_entry_keys() { return terminal_description.keys; }

const std::string& terminal_type() { return terminal_description.name; }

void append_capability(std::string& out, Cap cap, int first, int second) {
    const Capability& c = capability(cap);
    if (c.text.empty()) return;
    if (!c.standard || c.parameters == 0) {
        out += c.parameters == 0 ? c.text : formatted(c.text, c.parameters, first, second);
        return;
    }
    // ESC [ with each parameter at its default (1) left out, and the ';' after
    // the last one written.
    out += "\033[";
    const int a = first + c.offset;
    const int b = second + c.offset;
    if (c.parameters == 1) {
        put_parameter(out, a, true);
    } else if (b == 1) {
        put_parameter(out, a, true);
    } else {
        put_parameter(out, a, false);
        put_parameter(out, b, true);
    }
    out += c.final;
}

void append_region_reset(std::string& out, int rows) {
    const Capability& c = capability(Cap::csr);
    if (c.text.empty()) return;
    if (c.standard) {
        out += "\033[";
        out += c.final;  // both at their defaults: the whole screen
        return;
    }
    append_capability(out, Cap::csr, 0, rows - 1);
}

void forget_terminal_description() { terminal_description.read = false; }

}  // namespace vux
