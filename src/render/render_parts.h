// Inside the renderer only: what its parts share. The renderer is split by job:
//   cursor_moves.cpp  the bytes of every sequence, the pen, and cursor moves planned by cost
//   row_paint.cpp     the differences of the rows: runs, blank ends, deleted and inserted
//                     characters, erasing the rest of the screen
//   scrolls.cpp       moving the terminal's rows as the copy's moved, and finding rows that did
//   renderer.cpp      what the renderer knows of the terminal, the candidate updates, and the
//                     entry points that screen_copy.h lists
// Every choice is priced by the code that sends it, writing into a Bytes that only
// counts, so that a price can never differ from what is sent.
//
// Every sequence sent is a capability of the terminal's description
// (capabilities.h): the terminfo entry of TERM, or the common ANSI set. A way
// that needs one the terminal lacks is priced as impossible and never taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "render/screen_copy.h"
#include "terminfo/terminfo.h"

namespace vux {

constexpr int unknown = -1;
constexpr int normal = 0;
constexpr int reverse = int(cell_standout);
// The price of a way that must not be taken: above any real count of bytes.
constexpr int impossible = 1 << 20;

// What one update is to reach, and on what terminal: fixed while it is made.
struct RenderContext {
    int rows = 0;
    int columns = 0;
    ScreenKind kind = ScreenKind::bios;       // the scroll policy
    bool line_feed_returns = false;           // the terminal driver turns LF into CR LF
    const Cell* const* want = nullptr;        // the copy's rows: what the terminal is to show
    const int* content_end = nullptr;         // per row of `want`: the cells from here on are blank
    int blank_from = 0;                       // the rows of `want` from here on are blank
    int fewest_move_right = 0;                // the fewest bytes an address or a step right
                                              // sends (fewest_move_right_bytes); 0: not known
};

// Where the bytes of a choice go: appended to `text`, or only counted when there
// is no text. Every sequence is written through one, so that the price of a
// choice is what the same code would send.
struct Bytes {
    std::string* text = nullptr;
    std::size_t count = 0;  // bytes put so far
};
inline Bytes into(std::string& text) { return Bytes{&text, 0}; }
void put(Bytes& out, char byte);
void put(Bytes& out, std::string_view bytes);
void put_repeated(Bytes& out, int count, char byte);
// The capability with its parameters (terminfo's numbering: rows and columns from 0).
void put_capability(Bytes& out, Cap cap, int first = 0, int second = 0);
void put_repeated_capability(Bytes& out, Cap cap, int count);
// `count` steps: the one-step capability for one (or where the other is missing),
// else the capability that takes a count.
void put_steps(Bytes& out, Cap many, Cap one, int count);
bool has_steps(Cap many, Cap one);

// Where the terminal's cursor is and how it writes.
struct Pen {
    int row = unknown;        // unknown: only an absolute address reaches a cell
    int column = unknown;     // may be unknown while the row is known
    bool wrap = false;        // the last column was just written: the next character
                              // goes to the next row (a VT terminal's pending wrap)
    int attribute = unknown;  // normal, reverse or unknown
};

// A cell's character as the terminal is to be sent it: in UTF-8, its bytes counted.
void put_character(Bytes& out, const Cell& cell);
inline int attribute_of(const Cell& cell) { return int(cell.attribute); }
void use_attribute(Bytes& out, Pen& pen, int attribute);
// A control function that does not move the cursor may or may not end a
// pending wrap, depending on the terminal: the column is unknown after it.
void settle_wrap(Pen& pen);

// ---- Cursor moves (cursor_moves.cpp) ---------------------------------------------------

// What comes after a move; it decides where a pending wrap counts as arrived.
enum class Then {
    other,  // a control function: the cursor must really be on the cell
    write,  // a character is written there: a pending wrap from the end of the row above will do
    rest,   // the cursor stays there for the user: waiting on the cell with a pending wrap will do
};

// The cells of the target row that a move to the right passes over: only when
// they are right on the terminal (as the copy has them) by the time the cursor
// passes may the move write them again in place of a cursor motion.
enum class Passing { cells_unknown, cells_right };

// The fewest bytes a cursor address, a column address or a step to the right
// can send on this terminal: writing fewer cells again is the cheaper move.
int fewest_move_right_bytes();
// The cheapest move from the pen to (row, column), sent; the pen is then there.
void move_to(const RenderContext& context, Bytes& out, Pen& pen, int row, int column, Then then,
             Passing passing);
// What move_to sends for the same move.
int move_cost(const RenderContext& context, const Pen& pen, int row, int column, Then then, Passing passing);
// To the row, keeping the column where that is cheaper than its start.
void move_to_row(const RenderContext& context, Bytes& out, Pen& pen, int row);

// ---- Row painting (row_paint.cpp) ------------------------------------------------------

// One trial: the terminal's rows as it would show them (null: a blank row), the
// pen, and the bytes.
struct Paint {
    const RenderContext& context;
    const Cell** base;
    Pen pen;
    Bytes out;
};

// Memory for the painting trials of rows this wide; false when it cannot be had.
bool prepare_row_paint(int columns);
void release_row_paint();
// Paints every row from `first` on. `may_erase_below`: where the copy is blank
// to the end of the screen, erasing the rest of the screen is weighed against
// going on row by row.
void paint_rows(Paint& paint, int first, bool may_erase_below);

// ---- Scrolls (scrolls.cpp) ----------------------------------------------------------------

// Moves the terminal's rows as the hint says, by the cheapest means the screen
// kind allows, and the trial's rows with them.
void scroll(Paint& paint, const ScrollHint& hint);
// Rows of the copy that the terminal (`shown`, row after row) shows further down:
// the most common distance, over the rows it takes; false when there are none.
bool find_moved_rows(const RenderContext& context, const Cell* shown, ScrollHint& hint);

}  // namespace vux
