// Painting the differences of the rows: runs of cells written, blank stretches
// written or erased (ECH), blank ends of rows erased (EL), text that moved along
// a row deleted or inserted (DCH, ICH), and the rest of the screen erased (ED).
// Each choice is weighed by the bytes of both ways.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/render_parts.h"

namespace vux {

namespace {

// The text of the trials, one buffer per level, kept from one update to the next.
// A level writes only its own buffer, calls only the levels below it while its
// trial is open, and never opens a second trial of its kind then:
//   paint_rows            rows_below: the rest of the screen painted row by row (against ED)
//     paint_row           row_plain, row_shifted: the row as it is, and after DCH or ICH
//       paint_tail        tail_runs: the blank end of the row painted run by run (against EL)
//         paint_runs      stretch: a blank stretch written cell by cell (against ECH)
struct Trials {
    std::string rows_below, row_plain, row_shifted, tail_runs, stretch;
    Cell* shifted_cells = nullptr;  // paint_row: the terminal's row after DCH or ICH
};
Trials trials;

// The same trial, with its bytes only counted: to price a way without sending it.
Paint counting(const Paint& paint) { return Paint{paint.context, paint.base, paint.pen, Bytes{}}; }

// Appends the text of a trial that was chosen, and takes its pen.
void take(Paint& paint, const Paint& trial, const std::string& text) {
    put(paint.out, text);
    paint.pen = trial.pen;
}

Cell base_cell(const Paint& paint, int row, int column) {
    const Cell* cells = paint.base[row];
    return cells == nullptr ? blank_cell : cells[column];
}

bool row_matches(const Paint& paint, int row) {
    const Cell* cells = paint.base[row];
    if (cells != nullptr) {
        return std::memcmp(cells, paint.context.want[row], std::size_t(paint.context.columns) * sizeof(Cell)) == 0;
    }
    return paint.context.content_end[row] == 0;
}

// The first column in [from, to) where the terminal differs from the copy, or to.
int next_difference(const Paint& paint, int row, int from, int to) {
    const Cell* want = paint.context.want[row];
    const Cell* cells = paint.base[row];
    if (cells == nullptr) {
        while (from < to && want[from] == blank_cell) ++from;
    } else {
        while (from < to && cells[from] == want[from]) ++from;
    }
    return from;
}

void write_cell(Paint& paint, int row, int column) {
    const Cell cell = paint.context.want[row][column];
    const Pen& pen = paint.pen;
    if (pen.row != row || pen.column != column || pen.wrap) {  // not already there, as along a word
        move_to(paint.context, paint.out, paint.pen, row, column, Then::write, Passing::cells_right);
    }
    use_attribute(paint.out, paint.pen, attribute_of(cell));
    put_character(paint.out, cell);
    if (column + 1 < paint.context.columns) {
        paint.pen.column = column + 1;
    } else {
        paint.pen.wrap = true;
    }
}

// Writes the run of cells from `column` (one to write) up to the first before
// `to` that is blank or already right on the terminal: the cursor is moved to
// the first, and the rest follow it, their characters sent together between
// changes of attribute. Returns where the run ends.
int write_run(Paint& paint, int row, int column, int to) {
    write_cell(paint, row, column);
    const Cell* want = paint.context.want[row];
    const Cell* shown = paint.base[row];
    char ascii[128];
    std::size_t held = 0;
    const auto send_held = [&] {
        if (held > 0) put(paint.out, std::string_view(ascii, held));
        held = 0;
    };
    int end = column + 1;
    for (; end < to; ++end) {
        const Cell cell = want[end];
        if (cell == blank_cell || (shown != nullptr && shown[end] == cell)) break;
        if (attribute_of(cell) != paint.pen.attribute || cell.character >= 0x80 || held == sizeof ascii) {
            send_held();
            use_attribute(paint.out, paint.pen, attribute_of(cell));
            if (cell.character >= 0x80) {
                put_character(paint.out, cell);
                continue;
            }
        }
        ascii[held++] = char(cell.character);
    }
    if (end == column + 1) return end;  // write_cell has left the pen right
    send_held();
    if (end < paint.context.columns) {
        paint.pen.column = end;
    } else {  // the last column was written: a pending wrap there
        paint.pen.column = end - 1;
        paint.pen.wrap = true;
    }
    return end;
}

enum class Erase { characters, to_end_of_row, to_end_of_screen };

// Erases from (row, column) in normal video: `count` characters (ECH), or to the
// end of the row (EL) or of the screen (ED). The cursor stays.
void erase(Paint& paint, int row, int column, Erase what, int count, Passing passing) {
    move_to(paint.context, paint.out, paint.pen, row, column, Then::other, passing);
    use_attribute(paint.out, paint.pen, normal);
    switch (what) {
        case Erase::characters: put_capability(paint.out, Cap::ech, count); break;
        case Erase::to_end_of_row: put_capability(paint.out, Cap::el); break;
        case Erase::to_end_of_screen: put_capability(paint.out, Cap::ed); break;
    }
}

// The terminal erases that way.
bool can_erase(Erase what) {
    constexpr Cap needed[] = {Cap::ech, Cap::el, Cap::ed};
    return has(needed[int(what)]);
}

// Writes the cells of row[from..to) that differ, one by one.
void paint_differing(Paint& paint, int row, int from, int to) {
    for (int column = next_difference(paint, row, from, to); column < to;
         column = next_difference(paint, row, column + 1, to)) {
        write_cell(paint, row, column);
    }
}

// What a trial has sent, with the move on to `next` when that is before `to`.
int cost_going_on(const Paint& trial, int row, int next, int to) {
    int cost = int(trial.out.count);
    if (next < to) cost += move_cost(trial.context, trial.pen, row, next, Then::write, Passing::cells_right);
    return cost;
}

// Paints the differences of row[from..to). Where the copy is blank, the cells
// that differ are written as blanks, or the whole blank stretch is erased at
// once, whichever costs less with the move to the next difference.
void paint_runs(Paint& paint, int row, int from, int to) {
    const Cell* want = paint.context.want[row];
    int column = next_difference(paint, row, from, to);
    while (column < to) {
        if (want[column] != blank_cell) {
            column = next_difference(paint, row, write_run(paint, row, column, to), to);
            continue;
        }
        int end = column;
        while (end < to && want[end] == blank_cell) ++end;
        int next = next_difference(paint, row, end, to);
        std::string& written = trials.stretch;
        written.clear();
        Paint writing{paint.context, paint.base, paint.pen, into(written)};
        paint_differing(writing, row, column, end);
        Paint erasing = counting(paint);
        erase(erasing, row, column, Erase::characters, end - column, Passing::cells_right);
        if (can_erase(Erase::characters) &&
            cost_going_on(erasing, row, next, to) < cost_going_on(writing, row, next, to)) {
            erase(paint, row, column, Erase::characters, end - column, Passing::cells_right);
        } else {
            take(paint, writing, written);
        }
        column = next;
    }
}

// Where an erase starts: the cheapest place to move to in [first, last] of the row.
struct EraseStart {
    int column = 0;
    int move_cost = 0;
};

EraseStart cheapest_erase_start(const Paint& paint, int row, int first, int last) {
    auto move = [&](int column) {
        return move_cost(paint.context, paint.pen, row, column, Then::other, Passing::cells_right);
    };
    EraseStart best{last, move(last)};
    auto consider = [&](int column) {
        if (column < first || column > last) return;
        int cost = move(column);
        if (cost < best.move_cost) best = EraseStart{column, cost};
    };
    consider(first);
    if (paint.pen.row == row && !paint.pen.wrap) consider(paint.pen.column);
    return best;
}

// The blank end of the row (the copy holds nothing from content_end on):
// erased to the end of the row, or its differing runs written or erased.
void paint_tail(Paint& paint, int row) {
    const int columns = paint.context.columns;
    int end = paint.context.content_end[row];
    int first = next_difference(paint, row, end, columns);
    if (first == columns) return;
    int start = cheapest_erase_start(paint, row, end, first).column;
    Paint erasing = counting(paint);
    erase(erasing, row, start, Erase::to_end_of_row, 0, Passing::cells_right);
    std::string& runs = trials.tail_runs;
    runs.clear();
    Paint trial{paint.context, paint.base, paint.pen, into(runs)};
    paint_runs(trial, row, first, columns);
    if (!can_erase(Erase::to_end_of_row) || trial.out.count <= erasing.out.count) {
        take(paint, trial, runs);
        return;
    }
    erase(paint, row, start, Erase::to_end_of_row, 0, Passing::cells_right);
}

// Cells of the copy that are not blank and equal the terminal's cells `shift`
// columns to the right (a negative shift: to the left), from column `from` on.
int shifted_matches(const Paint& paint, int row, int from, int shift) {
    const int columns = paint.context.columns;
    const Cell* want = paint.context.want[row];
    int matches = 0;
    for (int column = std::max(from, -shift); column < columns && column + shift < columns; ++column) {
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
    // Where the terminal's row is blank from the first cell a shift reaches,
    // no text of the copy can be found shifted there (the first screen's rows).
    const Cell* cells = paint.base[row];
    if (cells == nullptr) return 0;
    const int columns = paint.context.columns;
    int reached = columns;
    while (reached > std::max(first - most, 0) && cells[reached - 1] == blank_cell) --reached;
    if (reached == std::max(first - most, 0)) return 0;
    int best = 0;
    int best_matches = shifted_matches(paint, row, first, 0) + enough;
    for (int shift = 1; shift <= most && shift < paint.context.columns; ++shift) {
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
void shift_cells(const Paint& paint, int row, int at, int shift, Cell* cells) {
    const int columns = paint.context.columns;
    for (int column = 0; column < columns; ++column) {
        int from = column < at ? column : column + shift;
        bool inside = column < at || (from >= at && from < columns);
        cells[column] = inside ? base_cell(paint, row, from) : blank_cell;
    }
}

void paint_row_plain(Paint& paint, int row, bool with_tail) {
    paint_runs(paint, row, 0, paint.context.content_end[row]);
    if (with_tail) paint_tail(paint, row);
}

// A row whose text has moved along it may cost less with characters deleted
// (DCH) or inserted (ICH) where it starts to differ. `with_tail`: the blank end
// of the row too.
void paint_row(Paint& paint, int row, bool with_tail = true) {
    if (row_matches(paint, row)) return;
    int first = next_difference(paint, row, 0, paint.context.columns);
    int shift = moved_text(paint, row, first);
    if (shift > 0 && !has_steps(Cap::dch, Cap::dch1)) shift = 0;
    if (shift < 0 && !has_steps(Cap::ich, Cap::ich1)) shift = 0;
    if (shift == 0) {
        paint_row_plain(paint, row, with_tail);
        return;
    }
    std::string& plain = trials.row_plain;
    plain.clear();
    Paint as_it_is{paint.context, paint.base, paint.pen, into(plain)};
    paint_row_plain(as_it_is, row, with_tail);
    std::string& shifted = trials.row_shifted;
    shifted.clear();
    Paint moved{paint.context, paint.base, paint.pen, into(shifted)};
    move_to(paint.context, moved.out, moved.pen, row, first, Then::other, Passing::cells_right);
    use_attribute(moved.out, moved.pen, normal);
    if (shift > 0) {
        put_steps(moved.out, Cap::dch, Cap::dch1, shift);
    } else {
        put_steps(moved.out, Cap::ich, Cap::ich1, -shift);
    }
    const Cell* before = paint.base[row];
    shift_cells(paint, row, first, shift, trials.shifted_cells);
    paint.base[row] = trials.shifted_cells;
    paint_row_plain(moved, row, with_tail);
    if (shifted.size() < plain.size()) {
        take(paint, moved, shifted);
        return;
    }
    paint.base[row] = before;
    take(paint, as_it_is, plain);
}

}  // namespace

bool prepare_row_paint(int columns) {
    auto* cells = static_cast<Cell*>(std::malloc(std::size_t(columns) * sizeof(Cell)));
    if (cells == nullptr) return false;
    release_row_paint();
    trials.shifted_cells = cells;
    return true;
}

void release_row_paint() {
    std::free(trials.shifted_cells);
    trials.shifted_cells = nullptr;
}

void paint_rows(Paint& paint, int first, bool may_erase_below) {
    const RenderContext& context = paint.context;
    int last_text_row = std::max(context.blank_from - 1, 0);
    for (int row = first; row < context.rows; ++row) {
        if (!may_erase_below || row != last_text_row) {
            paint_row(paint, row);
            continue;
        }
        paint_row(paint, row, false);
        int end = context.content_end[row];
        int first_difference = next_difference(paint, row, end, context.columns);
        std::string& rest = trials.rows_below;
        rest.clear();
        Paint going_on{context, paint.base, paint.pen, into(rest)};
        paint_tail(going_on, row);
        paint_rows(going_on, row + 1, false);
        if (rest.empty()) {
            paint.pen = going_on.pen;
            return;
        }
        // Where to erase from: on this row after its text, or at the start of the next.
        int erase_row = row;
        int move = 0;
        int start = 0;
        if (end < context.columns) {
            const int last = first_difference == context.columns ? context.columns - 1 : first_difference;
            const EraseStart place = cheapest_erase_start(paint, row, end, last);
            start = place.column;
            move = place.move_cost;
        } else {
            erase_row = row + 1;
            move = move_cost(context, paint.pen, erase_row, 0, Then::other, Passing::cells_unknown);
        }
        if (first_difference == context.columns && row + 1 < context.rows) {
            int below = move_cost(context, paint.pen, row + 1, 0, Then::other, Passing::cells_unknown);
            if (end == context.columns || below < move) {
                erase_row = row + 1;
                start = 0;
            }
        }
        if (erase_row >= context.rows || !can_erase(Erase::to_end_of_screen)) {
            take(paint, going_on, rest);
            return;
        }
        // The cells passed over on the row of the erase are right; on the next row none is passed.
        const Passing passing = erase_row == row ? Passing::cells_right : Passing::cells_unknown;
        Paint erasing = counting(paint);
        erase(erasing, erase_row, start, Erase::to_end_of_screen, 0, passing);
        if (erasing.out.count >= rest.size()) {
            take(paint, going_on, rest);
            return;
        }
        erase(paint, erase_row, start, Erase::to_end_of_screen, 0, passing);
        return;
    }
}

}  // namespace vux
