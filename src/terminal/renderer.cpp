// The renderer: every byte that changes what the terminal shows is decided
// here. At each flush it compares what the terminal shows with the screen
// copy and sends the fewest bytes it can find that make the two equal, with
// the cursor where term_sync last put it.
//
// It prices its choices in bytes: for each cursor move the absolute address,
// a row or column address alone, relative moves, carriage return, line feeds,
// backspaces and writing again cells that are right already; for blanks,
// writing them, erasing characters, erasing the rest of a row or of the screen;
// for a scroll of the copy, moving the terminal's rows the same way against
// sending them again; and for the whole update, clearing the screen first.
//
// The screen kind is a policy of scrolling. ANSI mode keeps to the control
// functions of ANSI X3.64: whole-screen scrolls (SU, or line feeds on the
// bottom row) and deleting and inserting lines (DL, IL). BIOS mode scrolls a
// window as the PC video services do: a scrolling region, SU inside it, and
// the region reset; or the whole screen as ANSI mode does.
//
// Sequences it sends (ESC is byte 27; n, r, c decimal, left out where 1):
//   ESC [ r ; c H   cursor to row r, column c     ESC [ r d  to row r (VPA)
//   ESC [ c G       to column c (CHA)             ESC [ n A / B / C / D  up, down, right, left
//   CR, LF, BS      start of row, down, left      ESC [ m / ESC [ 7 m  normal / reverse video
//   ESC [ n X       erase n characters (ECH)      ESC [ K / ESC [ J    erase to end of row / screen
//   ESC [ 2 J       clear the screen              ESC [ n S            scroll up (SU)
//   ESC [ n M / L   delete / insert lines         ESC [ t ; b r / ESC [ r  scrolling region, reset
//   ESC [ n P / @   delete / insert characters (DCH, ICH)
//   BEL             the bell
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/screen_copy.h"

namespace vux {

namespace {

constexpr int unknown = -1;
constexpr int normal = 0;
constexpr int reverse = standout_bit;

// How far the renderer trusts its image of the terminal.
enum class Trust {
    known,     // the terminal shows `shown`
    as_drawn,  // after start: unknown text may be there; only what is drawn is sent,
               // until the program clears the whole screen
    unknown,   // the next update clears the screen and sends everything
    foreign,   // bytes of the program's own went out past the renderer (a terminal
               // string): as unknown, but the last update leaves them alone
    text_over, // text went over the screen past the renderer: it stays until the
               // copy changes, and then everything is sent as for unknown
};

// Where the terminal's cursor is and how it writes.
struct Pen {
    int row = unknown;        // unknown: only an absolute address reaches a cell
    int column = unknown;     // may be unknown while the row is known
    bool wrap = false;        // the last column was just written: the next character
                              // goes to the next row (a VT terminal's pending wrap)
    int attribute = unknown;  // normal, reverse or unknown
};

struct Renderer {
    int rows = 0;
    int columns = 0;
    unsigned char* shown = nullptr;      // what the terminal shows, row after row
    const unsigned char** base = nullptr;  // the terminal's rows as a trial sees them (null: blank)
    int* content_end = nullptr;          // per copy row: the cells from here on are blank
    int blank_from = 0;                  // the copy rows from here on are blank
    Pen pen;
    Trust trust = Trust::known;
    bool line_feed_returns = false;  // the terminal driver turns LF into CR LF
    bool modes_read = false;         // line_feed_returns looked at since the start
    std::string best, trial, rest, tail, stretch, scroll_scratch, row_plain, row_shifted;  // trials, kept
    unsigned char* shifted_row = nullptr;  // a row after characters deleted or inserted
};
Renderer state;

const ScreenCopy& copy = screen_copy;

// ---- Byte counts ---------------------------------------------------------------------

int digits(int number) {
    int count = 1;
    while (number >= 10) {
        number /= 10;
        ++count;
    }
    return count;
}

// ESC [ n f, where a count of 1 is left out.
int counted_length(int count) { return count == 1 ? 3 : 3 + digits(count); }

int address_length(int row, int column) {
    return 3 + (row > 0 ? digits(row + 1) : 0) + (column > 0 ? 1 + digits(column + 1) : 0);
}

int attribute_length(const Pen& pen, int attribute) {
    if (pen.attribute == attribute) return 0;
    return attribute == reverse ? 4 : 3;
}

void append_number(std::string& out, int number) {
    char text[16];
    int length = std::snprintf(text, sizeof text, "%d", number);
    out.append(text, std::size_t(length));
}

void append_counted(std::string& out, int count, char final) {
    out += "\x1b[";
    if (count != 1) append_number(out, count);
    out += final;
}

void append_address(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row > 0) append_number(out, row + 1);
    if (column > 0) {
        out += ';';
        append_number(out, column + 1);
    }
    out += 'H';
}

void use_attribute(std::string& out, Pen& pen, int attribute) {
    if (pen.attribute == attribute) return;
    out += attribute == reverse ? "\x1b[7m" : "\x1b[m";
    pen.attribute = attribute;
}

// A control function that does not move the cursor may or may not end a
// pending wrap, depending on the terminal: the column is unknown after it.
void settle_wrap(Pen& pen) {
    if (!pen.wrap) return;
    pen.wrap = false;
    pen.column = unknown;
}

// A cell as the terminal is to show it; codes that are no printable character
// would be taken as controls, so they show as '?'.
char visible(unsigned char cell) {
    auto character = static_cast<unsigned char>(cell & ~standout_bit);
    return character >= 32 && character < 127 ? char(character) : '?';
}

int attribute_of(unsigned char cell) { return cell & standout_bit; }

// ---- Cursor moves ---------------------------------------------------------------------

// One way to bring the cursor to a cell: an absolute address, or a carriage
// return, a vertical and a horizontal step, each optional.
struct Move {
    int cost = 0;
    bool address = false;
    bool detour = false;  // an address of another row first (see plan_move)
    bool carriage_return = false;
    char vertical = 0;  // 'd' VPA, 'A' up, 'B' down, '\n' line feeds
    int vertical_count = 0;
    char horizontal = 0;  // 'G' CHA, 'C' right, 'D' left, '\b' backspaces, 'w' written again
    int horizontal_count = 0;
};

// The copy's cells row[from..to) can be written again to move right: they are
// right on the terminal by the time the cursor passes (cells before the next
// difference of a row are), and the pen writes them as they are.
bool rewritable(int row, int from, int to, int attribute) {
    if (attribute == unknown) return false;
    const unsigned char* cells = copy.cells[row];
    for (int column = from; column < to; ++column) {
        if (attribute_of(cells[column]) != attribute) return false;
    }
    return true;
}

// The cheapest horizontal step from `from` (unknown allowed) to `to` on `row`.
void cheapest_horizontal(Move& move, int row, int from, int to, int attribute) {
    move.horizontal = 0;
    move.horizontal_count = 0;
    if (from == to) return;
    int best = 3 + (to > 0 ? digits(to + 1) : 0);  // CHA
    move.horizontal = 'G';
    auto consider = [&](char kind, int cost, int count) {
        if (cost < best) {
            best = cost;
            move.horizontal = kind;
            move.horizontal_count = count;
        }
    };
    if (from != unknown) {
        if (to > from) {
            consider('C', counted_length(to - from), to - from);
            if (to - from < best && rewritable(row, from, to, attribute)) consider('w', to - from, to - from);
        } else {
            consider('D', counted_length(from - to), from - to);
            consider('\b', from - to, from - to);
        }
    }
    move.cost += best;
}

// The cheapest way from the pen to (row, column). `to_write`: a character is
// written there next, so a pending wrap to the start of the next row will do.
Move plan_move(const Pen& pen, int row, int column, bool to_write) {
    Move best;
    if (pen.row == row && pen.column == column && !pen.wrap) return best;
    if (to_write && pen.wrap && column == 0 && row == pen.row + 1 && row < state.rows) return best;
    best.address = true;
    best.cost = address_length(row, column);
    if (pen.row == unknown) return best;
    // Some terminals (libvterm) keep a pending wrap through a move that leaves
    // the cursor where it is: the cursor must really leave the cell.
    if (pen.wrap && pen.row == row && pen.column == column) {
        if (state.columns == 1) {
            best.detour = state.rows > 1;
            best.cost += address_length(row == 0 ? 1 : row - 1, 0);
            return best;
        }
        best.cost = 1 << 20;  // a carriage return first
    }
    // After a pending wrap only a carriage return or an address is safe.
    for (int returns = 0; returns < 2; ++returns) {
        if (returns == 0 && pen.wrap) continue;
        if (returns == 1 && pen.column == 0 && !pen.wrap) continue;
        int start = returns == 1 ? 0 : pen.column;
        Move move;
        move.carriage_return = returns == 1;
        move.cost = returns;
        int after_vertical = start;
        if (row != pen.row) {
            int vpa = 3 + (row > 0 ? digits(row + 1) : 0);
            int relative = counted_length(std::abs(row - pen.row));
            move.vertical = 'd';
            int vertical_cost = vpa;
            if (relative < vertical_cost) {
                vertical_cost = relative;
                move.vertical = row < pen.row ? 'A' : 'B';
            }
            if (row > pen.row && row - pen.row < vertical_cost) {
                vertical_cost = row - pen.row;
                move.vertical = '\n';
                if (state.line_feed_returns) after_vertical = 0;
            }
            move.vertical_count = std::abs(row - pen.row);
            move.cost += vertical_cost;
        }
        cheapest_horizontal(move, row, after_vertical, column, pen.attribute);
        if (move.cost < best.cost) best = move;
    }
    return best;
}

int move_cost(const Pen& pen, int row, int column, bool to_write) {
    return plan_move(pen, row, column, to_write).cost;
}

void move_to(std::string& out, Pen& pen, int row, int column, bool to_write) {
    if (pen.row == row && pen.column == column && !pen.wrap) return;
    if (to_write && pen.wrap && column == 0 && row == pen.row + 1 && row < state.rows) {
        pen.row = row;  // the character about to be written wraps there
        pen.column = 0;
        pen.wrap = false;
        return;
    }
    Move move = plan_move(pen, row, column, to_write);
    if (move.address) {
        if (move.detour) append_address(out, row == 0 ? 1 : row - 1, 0);
        append_address(out, row, column);
    } else {
        if (move.carriage_return) out += '\r';
        switch (move.vertical) {
            case 'd': append_counted(out, row + 1, 'd'); break;  // VPA: the row, 1 left out
            case 'A':
            case 'B': append_counted(out, move.vertical_count, move.vertical); break;
            case '\n': out.append(std::size_t(move.vertical_count), '\n'); break;
            default: break;
        }
        int from = move.carriage_return ? 0 : pen.column;
        if (move.vertical == '\n' && state.line_feed_returns) from = 0;
        switch (move.horizontal) {
            case 'G': append_counted(out, column + 1, 'G'); break;  // CHA: the column, 1 left out
            case 'C':
            case 'D': append_counted(out, move.horizontal_count, move.horizontal); break;
            case '\b': out.append(std::size_t(move.horizontal_count), '\b'); break;
            case 'w':
                for (int c = from; c < column; ++c) out += visible(copy.cells[row][c]);
                break;
            default: break;
        }
    }
    pen.row = row;
    pen.column = column;
    pen.wrap = false;
}

// ---- Painting the differences -------------------------------------------------------------

// One trial: the terminal's rows as it would show them, the pen, and the bytes.
struct Paint {
    const unsigned char** base;
    Pen pen;
    std::string* out;
};

unsigned char base_cell(const Paint& paint, int row, int column) {
    const unsigned char* cells = paint.base[row];
    return cells == nullptr ? blank_cell : cells[column];
}

bool row_matches(const Paint& paint, int row) {
    const unsigned char* cells = paint.base[row];
    if (cells != nullptr) return std::memcmp(cells, copy.cells[row], std::size_t(state.columns)) == 0;
    return state.content_end[row] == 0;
}

// The first column in [from, to) where the terminal differs from the copy, or to.
int next_difference(const Paint& paint, int row, int from, int to) {
    const unsigned char* want = copy.cells[row];
    while (from < to && base_cell(paint, row, from) == want[from]) ++from;
    return from;
}

void write_cell(Paint& paint, int row, int column) {
    unsigned char cell = copy.cells[row][column];
    move_to(*paint.out, paint.pen, row, column, true);
    use_attribute(*paint.out, paint.pen, attribute_of(cell));
    *paint.out += visible(cell);
    if (column + 1 < state.columns) {
        paint.pen.column = column + 1;
    } else {
        paint.pen.wrap = true;
    }
}

void erase_characters(Paint& paint, int row, int column, int count) {
    move_to(*paint.out, paint.pen, row, column, false);
    use_attribute(*paint.out, paint.pen, normal);
    append_counted(*paint.out, count, 'X');
}

// Writes the cells of row[from..to) that differ, one by one.
void paint_differing(Paint& paint, int row, int from, int to) {
    for (int column = next_difference(paint, row, from, to); column < to;
         column = next_difference(paint, row, column + 1, to)) {
        write_cell(paint, row, column);
    }
}

// Paints the differences of row[from..to). Where the copy is blank, the cells
// that differ are written as blanks, or the whole blank stretch is erased at
// once, whichever costs less with the move to the next difference.
void paint_runs(Paint& paint, int row, int from, int to) {
    const unsigned char* want = copy.cells[row];
    int column = next_difference(paint, row, from, to);
    while (column < to) {
        if (want[column] != blank_cell) {
            write_cell(paint, row, column);
            column = next_difference(paint, row, column + 1, to);
            continue;
        }
        int end = column;
        while (end < to && want[end] == blank_cell) ++end;
        int next = next_difference(paint, row, end, to);
        std::string& written = state.stretch;
        written.clear();
        Paint writing{paint.base, paint.pen, &written};
        paint_differing(writing, row, column, end);
        int written_cost = int(written.size()) + (next < to ? move_cost(writing.pen, row, next, true) : 0);
        Pen erased = paint.pen;
        int erased_cost = move_cost(erased, row, column, false) + attribute_length(erased, normal) +
                          counted_length(end - column);
        erased = Pen{row, column, false, normal};
        if (next < to) erased_cost += move_cost(erased, row, next, true);
        if (erased_cost < written_cost) {
            erase_characters(paint, row, column, end - column);
        } else {
            *paint.out += written;
            paint.pen = writing.pen;
        }
        column = next;
    }
}

// The cheapest place in [first, last] of the row to erase from, and its cost.
int cheapest_erase_start(const Pen& pen, int row, int first, int last, int& cost) {
    int best = last;
    cost = move_cost(pen, row, last, false);
    auto consider = [&](int column) {
        if (column < first || column > last) return;
        int c = move_cost(pen, row, column, false);
        if (c < cost) {
            cost = c;
            best = column;
        }
    };
    consider(first);
    if (pen.row == row && !pen.wrap) consider(pen.column);
    return best;
}

// The blank end of the row (the copy holds nothing from content_end on):
// erased to the end of the row, or its differing runs written or erased.
void paint_tail(Paint& paint, int row) {
    int end = state.content_end[row];
    int first = next_difference(paint, row, end, state.columns);
    if (first == state.columns) return;
    int move = 0;
    int start = cheapest_erase_start(paint.pen, row, end, first, move);
    int erase_cost = move + attribute_length(paint.pen, normal) + 3;
    std::string& runs = state.tail;
    runs.clear();
    Paint trial{paint.base, paint.pen, &runs};
    paint_runs(trial, row, first, state.columns);
    if (runs.size() <= std::size_t(erase_cost)) {
        *paint.out += runs;
        paint.pen = trial.pen;
        return;
    }
    move_to(*paint.out, paint.pen, row, start, false);
    use_attribute(*paint.out, paint.pen, normal);
    *paint.out += "\x1b[K";
}

// Cells of the copy that are not blank and equal the terminal's cells `shift`
// columns to the right (a negative shift: to the left), from column `from` on.
int shifted_matches(const Paint& paint, int row, int from, int shift) {
    const unsigned char* want = copy.cells[row];
    int matches = 0;
    for (int column = std::max(from, -shift); column < state.columns && column + shift < state.columns; ++column) {
        if (want[column] != blank_cell && want[column] == base_cell(paint, row, column + shift)) ++matches;
    }
    return matches;
}

// The number of characters to delete (positive) or insert (negative) at the
// first difference of the row, where the text after it has only moved; 0 if
// it has not.
int moved_text(const Paint& paint, int row, int first) {
    constexpr int most = 8;
    constexpr int enough = 6;  // cells more than unshifted, to be worth a try
    int best = 0;
    int best_matches = shifted_matches(paint, row, first, 0) + enough;
    for (int shift = 1; shift <= most && shift < state.columns; ++shift) {
        for (int sign : {1, -1}) {
            int matches = shifted_matches(paint, row, first, sign * shift);
            if (matches >= best_matches) {
                best_matches = matches + 1;
                best = sign * shift;
            }
        }
    }
    return best;
}

// The terminal's row after `shift` characters are deleted (positive) or
// blanks inserted (negative) at `at`.
void shift_cells(const Paint& paint, int row, int at, int shift, unsigned char* cells) {
    for (int column = 0; column < state.columns; ++column) {
        int from = column < at ? column : column + shift;
        bool inside = column < at || (from >= at && from < state.columns);
        cells[column] = inside ? base_cell(paint, row, from) : blank_cell;
    }
}

void paint_row_plain(Paint& paint, int row, bool with_tail) {
    paint_runs(paint, row, 0, state.content_end[row]);
    if (with_tail) paint_tail(paint, row);
}

// A row whose text has moved along it may cost less with characters deleted
// (DCH) or inserted (ICH) where it starts to differ. `with_tail`: the blank end
// of the row too.
void paint_row(Paint& paint, int row, bool with_tail = true) {
    if (row_matches(paint, row)) return;
    int first = next_difference(paint, row, 0, state.columns);
    int shift = moved_text(paint, row, first);
    if (shift == 0) {
        paint_row_plain(paint, row, with_tail);
        return;
    }
    std::string& plain = state.row_plain;
    plain.clear();
    Paint as_it_is{paint.base, paint.pen, &plain};
    paint_row_plain(as_it_is, row, with_tail);
    std::string& shifted = state.row_shifted;
    shifted.clear();
    Paint moved{paint.base, paint.pen, &shifted};
    move_to(shifted, moved.pen, row, first, false);
    use_attribute(shifted, moved.pen, normal);
    append_counted(shifted, std::abs(shift), shift > 0 ? 'P' : '@');
    const unsigned char* before = paint.base[row];
    shift_cells(paint, row, first, shift, state.shifted_row);
    paint.base[row] = state.shifted_row;
    paint_row_plain(moved, row, with_tail);
    if (shifted.size() < plain.size()) {
        *paint.out += shifted;
        paint.pen = moved.pen;
        return;
    }
    paint.base[row] = before;
    *paint.out += plain;
    paint.pen = as_it_is.pen;
}

// Paints every row from `first` on. Where the copy is blank to the end of the
// screen, erasing the rest of the screen is weighed against going on row by row.
void paint_rows(Paint& paint, int first, bool may_erase_below) {
    int last_text_row = std::max(state.blank_from - 1, 0);
    for (int row = first; row < state.rows; ++row) {
        if (!may_erase_below || row != last_text_row) {
            paint_row(paint, row);
            continue;
        }
        paint_row(paint, row, false);
        int end = state.content_end[row];
        int first_difference = next_difference(paint, row, end, state.columns);
        std::string& rest = state.rest;
        rest.clear();
        Paint going_on{paint.base, paint.pen, &rest};
        paint_tail(going_on, row);
        paint_rows(going_on, row + 1, false);
        if (rest.empty()) {
            paint.pen = going_on.pen;
            return;
        }
        int erase_row = row;
        int move = 0;
        int start = 0;
        if (end < state.columns) {
            start = cheapest_erase_start(paint.pen, row, end, first_difference == state.columns
                                                                  ? state.columns - 1 : first_difference, move);
        } else {
            erase_row = row + 1;
            move = move_cost(paint.pen, erase_row, 0, false);
        }
        if (first_difference == state.columns && row + 1 < state.rows) {
            int below = move_cost(paint.pen, row + 1, 0, false);
            if (end == state.columns || below < move) {
                erase_row = row + 1;
                start = 0;
                move = below;
            }
        }
        int erase_cost = move + attribute_length(paint.pen, normal) + 3;
        if (erase_row >= state.rows || std::size_t(erase_cost) >= rest.size()) {
            *paint.out += rest;
            paint.pen = going_on.pen;
            return;
        }
        move_to(*paint.out, paint.pen, erase_row, start, false);
        use_attribute(*paint.out, paint.pen, normal);
        *paint.out += "\x1b[J";
        return;
    }
}

// ---- Scrolls -----------------------------------------------------------------------------

// Rows first..last of the trial's terminal move up by count.
void shift_base(const unsigned char** base, const ScrollHint& hint) {
    for (int row = hint.first; row <= hint.last - hint.count; ++row) base[row] = base[row + hint.count];
    for (int row = hint.last - hint.count + 1; row <= hint.last; ++row) base[row] = nullptr;
}

// To the row, keeping the column where that is cheaper.
void move_to_row(std::string& out, Pen& pen, int row) {
    int column = pen.column != unknown && !pen.wrap ? pen.column : 0;
    if (move_cost(pen, row, 0, false) <= move_cost(pen, row, column, false)) column = 0;
    move_to(out, pen, row, column, false);
}

int move_to_row_cost(const Pen& pen, int row) {
    int cost = move_cost(pen, row, 0, false);
    if (pen.column != unknown && !pen.wrap) cost = std::min(cost, move_cost(pen, row, pen.column, false));
    return cost;
}

// The whole screen up by count: SU, or line feeds on the bottom row.
void scroll_screen(std::string& out, Pen& pen, int count) {
    int bottom = state.rows - 1;
    if (move_to_row_cost(pen, bottom) + count < counted_length(count)) {
        move_to_row(out, pen, bottom);
        out.append(std::size_t(count), '\n');
        if (state.line_feed_returns) pen.column = 0;
        return;
    }
    append_counted(out, count, 'S');
    settle_wrap(pen);
}

// Lines inserted or deleted at a row leave the cursor's column to the terminal.
void insert_or_delete_lines(std::string& out, Pen& pen, int row, int count, char final) {
    move_to_row(out, pen, row);
    append_counted(out, count, final);
    pen.column = unknown;
}

// ANSI mode: rows first..last up by count with whole-screen scrolls and
// deleted and inserted lines.
void scroll_ansi(std::string& out, Pen& pen, const ScrollHint& hint) {
    int bottom = state.rows - 1;
    if (hint.first == 0 && hint.last == bottom) {
        scroll_screen(out, pen, hint.count);
        return;
    }
    if (hint.first == 0) {
        append_counted(out, hint.count, 'S');  // the rows below come back with IL
        settle_wrap(pen);
    } else {
        insert_or_delete_lines(out, pen, hint.first, hint.count, 'M');
    }
    if (hint.last < bottom) insert_or_delete_lines(out, pen, hint.last - hint.count + 1, hint.count, 'L');
}

// BIOS mode: the window first..last up by count, as the video services scroll a
// window: a scrolling region, SU inside it, the region reset.
void scroll_bios(std::string& out, Pen& pen, const ScrollHint& hint) {
    int bottom = state.rows - 1;
    if (hint.first == 0 && hint.last == bottom) {
        scroll_screen(out, pen, hint.count);
        return;
    }
    out += "\x1b[";
    if (hint.first > 0) append_number(out, hint.first + 1);
    if (hint.last < bottom) {
        out += ';';
        append_number(out, hint.last + 1);
    }
    out += 'r';
    append_counted(out, hint.count, 'S');
    out += "\x1b[r";
    pen.row = 0;  // setting and resetting the region puts the cursor home
    pen.column = 0;
    pen.wrap = false;
}

void scroll(Paint& paint, const ScrollHint& hint) {
    use_attribute(*paint.out, paint.pen, normal);  // the rows that come in are blank
    if (copy.kind == ScreenKind::ansi) {
        scroll_ansi(*paint.out, paint.pen, hint);
    } else {
        // The window scroll of the video services, or lines deleted and
        // inserted where that is shorter.
        std::string& lines = state.scroll_scratch;
        lines.clear();
        Pen by_lines = paint.pen;
        scroll_ansi(lines, by_lines, hint);
        std::size_t before = paint.out->size();
        Pen by_region = paint.pen;
        scroll_bios(*paint.out, by_region, hint);
        if (lines.size() < paint.out->size() - before) {
            paint.out->resize(before);
            *paint.out += lines;
            paint.pen = by_lines;
        } else {
            paint.pen = by_region;
        }
    }
    shift_base(paint.base, hint);
}

// ---- The update ------------------------------------------------------------------------------

void measure_copy() {
    state.blank_from = 0;
    for (int row = 0; row < state.rows; ++row) {
        const unsigned char* cells = copy.cells[row];
        int end = state.columns;
        while (end > 0 && cells[end - 1] == blank_cell) --end;
        state.content_end[row] = end;
        if (end > 0) state.blank_from = row + 1;
    }
}

void base_from_shown() {
    for (int row = 0; row < state.rows; ++row) {
        state.base[row] = state.shown + std::size_t(row) * std::size_t(state.columns);
    }
}

void base_blank() {
    for (int row = 0; row < state.rows; ++row) state.base[row] = nullptr;
}

// The cursor where term_sync put it; at the end, the terminal's own colours.
void finish(Paint& paint, bool at_end) {
    if (copy.cursor_row >= 0) {
        const Pen& pen = paint.pen;
        bool waiting_there = pen.wrap && pen.row == copy.cursor_row && pen.column == copy.cursor_column;
        if (!waiting_there) move_to(*paint.out, paint.pen, copy.cursor_row, copy.cursor_column, false);
    }
    if (at_end) use_attribute(*paint.out, paint.pen, normal);
}

// A trial update: the scrolls, then the differences; kept when it is the
// shortest so far.
struct Candidates {
    std::string& best;
    Pen pen;
    bool any = false;
    bool at_end = false;
};

void try_update(Candidates& candidates, const ScrollHint* hints, int count, bool cleared_first) {
    std::string& out = state.trial;
    out.clear();
    Paint paint{state.base, state.pen, &out};
    if (cleared_first) {
        base_blank();
        use_attribute(out, paint.pen, normal);
        out += "\x1b[2J";
        settle_wrap(paint.pen);
    } else {
        base_from_shown();
        for (int h = 0; h < count; ++h) scroll(paint, hints[h]);
    }
    paint_rows(paint, 0, state.trust != Trust::as_drawn);
    finish(paint, candidates.at_end);
    if (!candidates.any || out.size() < candidates.best.size()) {
        candidates.best.swap(out);
        candidates.pen = paint.pen;
        candidates.any = true;
    }
}

// Rows of the copy that the terminal shows further down: the most common
// distance gives a scroll to try, over the rows it takes and down to the bottom.
void try_moved_rows(Candidates& candidates) {
    constexpr int farthest = 128;  // rows looked at below each row
    int votes[4] = {}, distances[4] = {}, tops[4] = {}, bottoms[4] = {};
    for (int row = 0; row < state.rows; ++row) {
        if (state.content_end[row] == 0) continue;
        const unsigned char* want = copy.cells[row];
        const unsigned char* here = state.shown + std::size_t(row) * std::size_t(state.columns);
        if (std::memcmp(here, want, std::size_t(state.columns)) == 0) continue;
        int last = std::min(state.rows - 1, row + farthest);
        for (int below = row + 1; below <= last; ++below) {
            const unsigned char* there = state.shown + std::size_t(below) * std::size_t(state.columns);
            if (std::memcmp(there, want, std::size_t(state.columns)) != 0) continue;
            int distance = below - row;
            int slot = 0;
            while (slot < 4 && votes[slot] > 0 && distances[slot] != distance) ++slot;
            if (slot == 4) break;
            if (votes[slot] == 0) {
                distances[slot] = distance;
                tops[slot] = row;
            }
            ++votes[slot];
            bottoms[slot] = below;
            break;
        }
    }
    int best = 0;
    for (int slot = 1; slot < 4; ++slot) {
        if (votes[slot] > votes[best]) best = slot;
    }
    if (votes[best] == 0) return;
    ScrollHint hint{tops[best], bottoms[best], distances[best]};
    try_update(candidates, &hint, 1, false);
    if (hint.last < state.rows - 1) {
        hint.last = state.rows - 1;
        try_update(candidates, &hint, 1, false);
    }
}

void read_output_modes() {
    termios modes{};
    int fd = term_output_fd();
    state.modes_read = true;
    state.line_feed_returns = isatty(fd) == 1 && tcgetattr(fd, &modes) == 0 && (modes.c_oflag & OPOST) != 0 &&
                              (modes.c_oflag & ONLCR) != 0;
}

void release() {
    std::free(state.shown);
    std::free(state.base);
    std::free(state.content_end);
    std::free(state.shifted_row);
    state.shifted_row = nullptr;
    state.shown = nullptr;
    state.base = nullptr;
    state.content_end = nullptr;
    state.rows = 0;
    state.columns = 0;
}

}  // namespace

bool renderer_prepare(int rows, int columns) {
    if (rows == state.rows && columns == state.columns && state.shown != nullptr) return true;
    auto* shown = static_cast<unsigned char*>(std::malloc(std::size_t(rows) * std::size_t(columns)));
    auto* base = static_cast<const unsigned char**>(std::malloc(std::size_t(rows) * sizeof(unsigned char*)));
    auto* content_end = static_cast<int*>(std::malloc(std::size_t(rows) * sizeof(int)));
    auto* shifted_row = static_cast<unsigned char*>(std::malloc(std::size_t(columns)));
    if (shown == nullptr || base == nullptr || content_end == nullptr || shifted_row == nullptr) {
        std::free(shown);
        std::free(base);
        std::free(content_end);
        std::free(shifted_row);
        return false;
    }
    release();
    state.shifted_row = shifted_row;
    state.shown = shown;
    state.base = base;
    state.content_end = content_end;
    state.rows = rows;
    state.columns = columns;
    std::memset(state.shown, blank_cell, std::size_t(rows) * std::size_t(columns));
    state.trust = Trust::unknown;
    state.pen = Pen{};
    return true;
}

void renderer_begin(bool blank_terminal) {
    std::memset(state.shown, blank_cell, std::size_t(state.rows) * std::size_t(state.columns));
    if (blank_terminal) {
        state.trust = Trust::known;
        state.pen = Pen{0, 0, false, normal};
    } else {
        state.trust = Trust::as_drawn;
        state.pen = Pen{};
    }
    state.modes_read = false;
}

void renderer_forget() {
    state.trust = Trust::unknown;
    state.pen = Pen{};
}

void renderer_foreign_output() {
    if (state.trust != Trust::unknown) state.trust = Trust::foreign;
    state.pen = Pen{};
}

void renderer_text_written() {
    if (state.trust != Trust::unknown && state.trust != Trust::foreign) state.trust = Trust::text_over;
    state.pen = Pen{};
}

namespace {

// The copy holds what was last sent: nothing was drawn since.
bool copy_as_shown() {
    for (int row = 0; row < state.rows; ++row) {
        if (std::memcmp(state.shown + std::size_t(row) * std::size_t(state.columns),
                        screen_copy.cells[row], std::size_t(state.columns)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void render(std::string& out, bool at_end) {
    if (!copy.started || state.shown == nullptr || state.rows != copy.rows || state.columns != copy.columns) {
        return;
    }
    // Scroll hints and a clearing only matter to an update against what the
    // terminal shows: after text over the screen the next update repaints.
    const ScreenChanges changes = take_screen_changes();
    out.append(std::size_t(changes.bells), '\a');
    if (state.trust == Trust::text_over && !at_end) {
        if (copy_as_shown()) return;
        state.trust = Trust::unknown;
    }
    if ((state.trust == Trust::foreign || state.trust == Trust::text_over) && at_end) {
        // Foreign output is on the screen: it stays as it is.
        use_attribute(out, state.pen, normal);
    } else {
        if (!state.modes_read) read_output_modes();  // once the console modes are set
        bool repaint = state.trust == Trust::unknown || state.trust == Trust::foreign ||
                       (state.trust == Trust::as_drawn && changes.cleared);
        if (repaint) state.trust = Trust::known;
        measure_copy();
        state.best.clear();
        Candidates candidates{state.best, Pen{}, false, at_end};
        if (repaint) {
            try_update(candidates, nullptr, 0, true);
        } else {
            try_update(candidates, nullptr, 0, false);
            if (changes.hint_count > 0 && !changes.hints_lost) {
                try_update(candidates, changes.hints, changes.hint_count, false);
                for (int h = 0; changes.hint_count > 1 && h < changes.hint_count; ++h) {
                    try_update(candidates, changes.hints + h, 1, false);
                }
            }
            try_moved_rows(candidates);
            if (state.trust == Trust::known) try_update(candidates, nullptr, 0, true);
        }
        out += state.best;
        state.pen = candidates.pen;
        for (int row = 0; row < state.rows; ++row) {
            std::memcpy(state.shown + std::size_t(row) * std::size_t(state.columns), copy.cells[row],
                        std::size_t(state.columns));
        }
    }
}

void renderer_release() {
    release();
    state.trust = Trust::known;
    state.pen = Pen{};
}

}  // namespace vux
