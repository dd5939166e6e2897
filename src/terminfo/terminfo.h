// The terminal's description: what the terminal understands, read once
// from the terminfo entry of TERM (or the common ANSI set when there is none),
// and the bytes of each capability as they are sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input/input.h"

namespace vux {

// Start codes of term_start.
constexpr int start_ok = 0;
constexpr int start_already_started = 1;
constexpr int start_no_console = 5;  // the terminal would not take the raw modes
constexpr int start_no_memory = 6;
constexpr int start_bad_screen = 7;
// SCREEN asks for more rows or columns than any screen has (above max_screen_dimension).
constexpr int start_screen_out_of_range = 8;
// The terminfo entry of TERM has no cursor address: nothing was sent.
constexpr int start_cannot_move_cursor = 9;
// The entry is of a hard-copy terminal, or of a generic type of terminal: nothing was sent.
constexpr int start_hard_copy = 10;
constexpr int start_generic_terminal = 11;

// Rows and columns never exceed this: every coordinate of the program is 16-bit.
constexpr int max_screen_dimension = 32767;

// TERM as the terminal's description was read with (empty when unset).
const std::string& terminal_type();

// Where the console output goes: fd 1 unless set (the key tester sends it to
// the keyboard's terminal when standard output is not one).
void term_set_output_fd(int fd);
int term_output_fd();
// The key strings of the entry of TERM (the built-in ones before the terminal is described).
const KeyTree& terminal_entry_keys();
// ---- The screen's kind and size (screen_size.cpp) ---------------------------------------
enum class ScreenKind { ansi, bios };

// Size of the terminal on fd 1, else fd 0, else 80 x 25.
struct VideoSize {
    int rows = 25;
    int columns = 80;
};
VideoSize video_screen_size();

// What SCREEN asks for.
struct ScreenRequest {
    bool valid = true;
    ScreenKind kind = ScreenKind::bios;
    int rows = 0;  // 0: not given
    int columns = 0;
};

// Reads a value of SCREEN: a leading part of the keyword, then up to two numbers.
ScreenRequest read_screen_value(const char* value);
// The size a valid request gives: the terminal's in BIOS mode, 25 x 80 in ANSI
// mode, and the numbers it states over either.
VideoSize requested_size(const ScreenRequest& request);

// The next term_start reads the entry of TERM again (term_reset_for_tests does this too).
void forget_terminal_description();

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
    KeyTree keys;  // the entry's key strings, for the key decoder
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
std::size_t capability_short_form_length(const Capability& c, int first, int second);
// The scrolling region reset to the whole screen of `rows` rows.
void append_region_reset(std::string& out, int rows);
// A capability's text with the padding ($<n>) taken out.
std::string without_padding(std::string_view text);

}  // namespace vux
