// Inside the terminal layer only: what the terminal understands, read once
// from the terminfo entry of TERM (or the common ANSI set when there is none),
// and the bytes of each capability as they are sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/terminal.h"

namespace vux {

// Every string capability the program may send. The renderer asks whether the
// terminal has one before it prices a way that needs it.
enum class Cap : int {
    cup, home, clear, el, ed,              // cursor address, home; clear screen, erase row / screen end
    smso, rmso, sgr0,                      // standout on, off; every attribute off
    csr, ind, indn,                        // scrolling region; scroll up one line, n lines
    ech, ich, ich1, dch, dch1,             // erase n characters; insert, delete characters
    il, il1, dl, dl1,                      // insert, delete lines
    hpa, vpa,                              // column address, row address
    cuu, cuu1, cud, cud1, cuf, cuf1, cub, cub1,  // relative moves: n steps, one step
    cr, bel, smkx, rmkx, sc, rc,           // return, bell, keypad mode on, off; save, restore the cursor
    count,
};

struct Capability {
    std::string text;       // padding taken out; empty: the terminal lacks it
    int parameters = 0;     // how many it takes
    bool standard = false;  // with parameters: ESC [ numbers final, in ECMA-48's form,
                            // formatted here in its shortened form (short_form)
    int offset = 0;         // added to each parameter (terminfo's %i)
    char final = 0;         // the final byte of a standard one
};

struct TerminalDescription {
    bool read = false;          // looked up since the start (or the last reset)
    bool from_entry = false;    // the terminfo entry of TERM, else the common ANSI set
    int refusal = start_ok;     // the start code of an entry the program cannot drive
    std::string name;           // TERM as given
    Capability caps[int(Cap::count)];
    KeyTree keys = builtin_key_tree();  // the entry's key strings, for the key decoder
};
extern TerminalDescription terminal_description;

// Reads the entry of TERM once; later calls answer what was read.
const TerminalDescription& describe_terminal();
inline const Capability& capability(Cap cap) { return terminal_description.caps[int(cap)]; }
inline bool has(Cap cap) { return !capability(cap).text.empty(); }
// The capability with its parameters as terminfo numbers them (rows and
// columns from 0), appended to `out`.
void append_capability(std::string& out, Cap cap, int first = 0, int second = 0);
// ECMA-48's shortened form of ESC [ parameters final: a parameter at its
// default is written empty, and those at their defaults at the end are left
// out with their ';'. The renderer prices thousands of these per update, so
// the bytes are made in place.
struct ShortForm {
    char bytes[40];
    std::size_t length = 0;
    std::string_view text() const { return {bytes, length}; }
};
ShortForm short_form(char final, const int* values, const int* defaults, int count);
// A standard capability in the shortened form; every parameter's default is 1
// but the second's, which the scrolling region's bottom sets to the last row.
ShortForm capability_short_form(const Capability& c, int first, int second, int second_default = 1);
// The bytes of the same, counted without making them: the renderer's prices.
std::size_t short_form_length(const int* values, const int* defaults, int count);
std::size_t capability_short_form_length(const Capability& c, int first, int second);
// The scrolling region reset to the whole screen of `rows` rows.
void append_region_reset(std::string& out, int rows);
// A capability's text with the padding ($<n>) taken out.
std::string without_padding(std::string_view text);

}  // namespace vux
