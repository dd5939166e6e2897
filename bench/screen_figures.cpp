// Screens as a terminal emulator shows them, the minimum update between two
// screens, and the same screens painted through ncurses for comparison.
#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

namespace vux::bench {

Emulator::Emulator(int screen_rows, int screen_columns) : rows(screen_rows), columns(screen_columns) {
    terminal = vterm_new(rows, columns);
    vterm_set_utf8(terminal, 1);
    vterm_screen_reset(vterm_obtain_screen(terminal), 1);
}

Emulator::~Emulator() { vterm_free(terminal); }

void Emulator::feed(std::string_view bytes) {
    vterm_input_write(terminal, bytes.data(), bytes.size());
    char reply[256];
    while (vterm_output_read(terminal, reply, sizeof reply) > 0) {
    }  // nobody answers the program here: the replies are dropped
}

Screen Emulator::screen() const {
    Screen shown(rows, columns);
    VTermScreen* cells = vterm_obtain_screen(terminal);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(cells, VTermPos{row, column}, &cell);
            shown.characters[shown.index(row, column)] = cell.chars[0] == 0 ? ' ' : cell.chars[0];
            shown.reverse[shown.index(row, column)] = cell.attrs.reverse != 0;
        }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &cursor);
    shown.cursor_row = cursor.row;
    shown.cursor_column = cursor.col;
    return shown;
}

// ---- The minimum update -----------------------------------------------------------------

namespace {

constexpr int unreachable = INT_MAX / 4;

int digits(int number) { return number >= 10000 ? 5 : number >= 1000 ? 4 : number >= 100 ? 3 : number >= 10 ? 2 : 1; }

// ESC [ n letter, where n is left out when it is 1 (CUU, CUD, CUF, CUB, VPA, HPA, ECH, SU, SD).
int csi_count(int n) { return n == 1 ? 3 : 3 + digits(n); }

// ESC [ H, ESC [ r H, ESC [ ; c H or ESC [ r ; c H (0-based row and column).
int cursor_address(int row, int column) {
    if (row == 0 && column == 0) return 3;
    if (column == 0) return 3 + digits(row + 1);
    if (row == 0) return 4 + digits(column + 1);
    return 4 + digits(row + 1) + digits(column + 1);
}

int set_pen(bool reverse) { return reverse ? 4 : 3; }  // ESC [ 7 m, ESC [ m
constexpr int erase_line = 3;                            // ESC [ K
constexpr int erase_below = 3;                           // ESC [ J
constexpr int reset_region = 3;                          // ESC [ r
constexpr int save_cursor = 2;                           // ESC 7
constexpr int restore_cursor = 2;                        // ESC 8

// ESC [ t ; b r with the numbers that are the defaults left out.
int set_region(int top, int bottom, int rows) {
    return 3 + (top > 0 ? digits(top + 1) : 0) + (bottom < rows - 1 ? 1 + digits(bottom + 1) : 0);
}

int utf8_bytes(std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Cheapest way along a row. `from` == columns is the place after the last
// column (a pending wrap), from which only absolute moves are safe.
int horizontal_move(int from, int to, int columns) {
    if (from == to) return 0;
    int best = csi_count(to + 1);                      // HPA
    best = std::min(best, 1 + (to == 0 ? 0 : csi_count(to)));  // CR, CUF
    if (from < columns) {
        if (to > from) best = std::min(best, csi_count(to - from));            // CUF
        else best = std::min({best, from - to, csi_count(from - to)});        // BS, CUB
    }
    return best;
}

int vertical_move(int from, int to) {
    if (from == to) return 0;
    if (to > from) return std::min({to - from, csi_count(to - from), csi_count(to + 1)});  // LF, CUD, VPA
    return std::min(csi_count(from - to), csi_count(to + 1));                              // CUU, VPA
}

int cursor_move(int from_row, int from_column, int to_row, int to_column, int columns) {
    if (from_row == to_row) return std::min(horizontal_move(from_column, to_column, columns),
                                            cursor_address(to_row, to_column));
    // A vertical move out of a pending wrap leaves the cursor on the last column.
    const int column = std::min(from_column, columns - 1);
    return std::min(cursor_address(to_row, to_column),
                    vertical_move(from_row, to_row) + horizontal_move(column, to_column, columns));
}

// Where a plan leaves the cursor and the pen, and what it costs.
struct Plan {
    int cost = unreachable;
    int end_column = 0;
    bool end_reverse = false;
};

Plan better(const Plan& a, const Plan& b) { return b.cost < a.cost ? b : a; }
Plan chained(int cost, const Plan& rest) { return {rest.cost >= unreachable ? unreachable : cost + rest.cost, rest.end_column, rest.end_reverse}; }

// The cheapest ways to make one row right, from any column of it, written left
// to right: against what the row shows (`plain`, erasing its end with EL
// allowed), against a blank row (`blank`, after an erase), and ending in an
// ED (`clearing`: the rows below become blank).
struct RowPlans {
    int columns;
    std::vector<std::array<Plan, 2>> plain, blank, clearing;  // [column][pen is reverse]
};

struct RowCells {
    const std::uint32_t* target;
    std::vector<bool> target_reverse;
    std::vector<bool> differs;        // from what the terminal shows
    std::vector<bool> differs_blank;  // from a blank row
    std::vector<int> next_differs;        // first column >= j that differs, or columns
    std::vector<int> next_differs_blank;
    std::vector<int> blank_run_end;   // end of the run of blank target cells from j
    int after_last_text = 0;          // the column after the last target cell that is not blank
};

// Whether cell `column` of `row` shows what `after` wants, once `shift` characters
// were deleted (positive, DCH) or blanks inserted (negative, ICH) at column `shift_at`.
bool shows(const Screen& before, const Screen& after, int row, int column, int shift, int shift_at) {
    int source = column;
    if (shift != 0 && column >= shift_at) {
        source = shift < 0 && column < shift_at - shift ? -1 : column + shift;
    }
    const std::size_t wanted = after.index(row, column);
    if (source < 0 || source >= before.columns) return after.characters[wanted] == ' ' && !after.reverse[wanted];
    const std::size_t shown = before.index(row, source);
    return before.characters[shown] == after.characters[wanted] && before.reverse[shown] == after.reverse[wanted];
}

RowCells row_cells(const Screen& before, const Screen& after, int row, int shift = 0, int shift_at = 0) {
    const int columns = after.columns;
    RowCells cells;
    cells.target = &after.characters[after.index(row, 0)];
    cells.target_reverse.resize(std::size_t(columns));
    cells.differs.resize(std::size_t(columns));
    cells.differs_blank.resize(std::size_t(columns));
    cells.next_differs.assign(std::size_t(columns) + 1, columns);
    cells.next_differs_blank.assign(std::size_t(columns) + 1, columns);
    cells.blank_run_end.assign(std::size_t(columns) + 1, columns);
    for (int j = 0; j < columns; ++j) {
        const std::size_t at = std::size_t(j);
        cells.target_reverse[at] = after.reverse[after.index(row, j)];
        cells.differs[at] = !shows(before, after, row, j, shift, shift_at);
        cells.differs_blank[at] = cells.target[j] != ' ' || cells.target_reverse[at];
        if (cells.differs_blank[at]) cells.after_last_text = j + 1;
    }
    for (int j = columns - 1; j >= 0; --j) {
        const std::size_t at = std::size_t(j);
        cells.next_differs[at] = cells.differs[at] ? j : cells.next_differs[at + 1];
        cells.next_differs_blank[at] = cells.differs_blank[at] ? j : cells.next_differs_blank[at + 1];
        cells.blank_run_end[at] = cells.differs_blank[at] ? j : cells.blank_run_end[at + 1];
    }
    return cells;
}

RowPlans row_plans(const RowCells& cells, int columns) {
    RowPlans plans{columns, {}, {}, {}};
    plans.plain.assign(std::size_t(columns) + 1, {});
    plans.blank.assign(std::size_t(columns) + 1, {});
    plans.clearing.assign(std::size_t(columns) + 1, {});
    for (int j = columns; j >= 0; --j) {
        const std::size_t at = std::size_t(j);
        for (int pen = 0; pen < 2; ++pen) {
            const bool reverse = pen == 1;
            const int to_normal = reverse ? set_pen(false) : 0;
            Plan done{0, j, reverse};
            // Writing cell j, whether or not it is already right.
            auto write = [&](const std::vector<std::array<Plan, 2>>& next) {
                if (j == columns) return Plan{};
                const bool cell_reverse = cells.target_reverse[at];
                const int cost = utf8_bytes(cells.target[j]) + (cell_reverse != reverse ? set_pen(cell_reverse) : 0);
                return chained(cost, next[at + 1][cell_reverse ? 1 : 0]);
            };
            // Moving on to column k, the next cell that must change.
            auto jump = [&](int k, const std::vector<std::array<Plan, 2>>& next, bool pen_now) {
                if (k >= columns) return Plan{0, j, pen_now};
                return chained(horizontal_move(j, k, columns), next[std::size_t(k)][pen_now ? 1 : 0]);
            };
            // After erasing from j to the end of the row: what is left differs from blanks.
            auto after_erase = [&](int cost) {
                const int k = cells.next_differs_blank[at];
                if (k == j) return chained(cost, plans.blank[at][0]);
                return chained(cost, jump(k, plans.blank, false));
            };

            // Against a blank row.
            Plan blank_plan = cells.next_differs_blank[at] == columns ? done : Plan{};
            if (blank_plan.cost != 0) {
                blank_plan = write(plans.blank);
                if (!cells.differs_blank[at]) blank_plan = better(blank_plan, jump(cells.next_differs_blank[at], plans.blank, reverse));
            }
            plans.blank[at][std::size_t(pen)] = blank_plan;

            // Against what the row shows, and the same ending in an ED.
            Plan plain = cells.next_differs[at] == columns ? done : Plan{};
            Plan clearing{};
            if (j < columns) clearing = after_erase(to_normal + erase_below);
            if (plain.cost != 0 && j < columns) {
                plain = better(write(plans.plain), after_erase(to_normal + erase_line));
                if (cells.differs[at] && !cells.differs_blank[at]) {
                    // ECH over the run of blanks that starts here, as far as its last
                    // cell that must change; the cursor stays.
                    int end = cells.blank_run_end[at];
                    while (!cells.differs[std::size_t(end - 1)]) --end;
                    const int cost = to_normal + csi_count(end - j);
                    const int k = cells.next_differs[std::size_t(end)];
                    plain = better(plain, k == columns ? Plan{cost, j, false} : chained(cost, jump(k, plans.plain, false)));
                    if (k < columns) clearing = better(clearing, chained(cost, jump(k, plans.clearing, false)));
                }
                if (!cells.differs[at]) plain = better(plain, jump(cells.next_differs[at], plans.plain, reverse));
            }
            if (j < columns) {
                clearing = better(clearing, write(plans.clearing));
                if (!cells.differs[at]) {
                    const int k = cells.next_differs[at];
                    if (k < columns) clearing = better(clearing, jump(k, plans.clearing, reverse));
                    else if (cells.after_last_text > j && cells.after_last_text < columns) {
                        clearing = better(clearing, chained(horizontal_move(j, cells.after_last_text, columns),
                                                            plans.clearing[std::size_t(cells.after_last_text)][pen]));
                    }
                }
            }
            plans.plain[at][std::size_t(pen)] = plain;
            plans.clearing[at][std::size_t(pen)] = clearing;
        }
    }
    return plans;
}

// The cursor and pen between rows, and what was spent so far.
struct Progress {
    int cost = unreachable;
    int row = 0;
    int column = 0;
    bool reverse = false;
};

// Entering row `row` from where the progress left the cursor, at a column from
// which `plans` makes the row right (never past the first cell that must change).
Progress enter_row(const Progress& from, int row, int first_change, int after_last_text,
                   const std::vector<std::array<Plan, 2>>& plans, int columns) {
    Progress best;
    if (from.cost >= unreachable) return best;
    const int pen = from.reverse ? 1 : 0;
    for (int a : {first_change, 0, from.row == row ? from.column : std::min(from.column, columns - 1), after_last_text}) {
        if (a > first_change || a > columns) continue;
        const Plan& plan = plans[std::size_t(a)][std::size_t(pen)];
        if (plan.cost >= unreachable) continue;
        const int cost = from.cost + cursor_move(from.row, from.column, row, a, columns) + plan.cost;
        if (cost < best.cost) best = {cost, row, plan.end_column, plan.end_reverse};
    }
    return best;
}

Progress cheaper(const Progress& a, const Progress& b) { return b.cost < a.cost ? b : a; }

// Deletions (DCH) and insertions (ICH) of up to eight characters worth trying
// in a row: at its first change, and where the rest of the row would then be
// right; only those that leave clearly fewer cells to change.
std::vector<std::pair<int, int>> shift_candidates(const Screen& before, const Screen& after, int row,
                                                  const RowCells& cells) {
    const int columns = after.columns;
    auto changes = [&](int shift, int at) {
        int count = 0;
        for (int column = 0; column < columns; ++column) count += !shows(before, after, row, column, shift, at);
        return count;
    };
    int unchanged = 0;
    for (int column = 0; column < columns; ++column) unchanged += cells.differs[std::size_t(column)];
    std::vector<std::pair<int, int>> found;
    for (int shift = -8; shift <= 8; ++shift) {
        if (shift == 0) continue;
        // The first column from which everything to the right is right after the shift.
        int from = columns;
        while (from > 0 && shows(before, after, row, from - 1, shift, shift < 0 ? std::max(0, from - 1 + shift) : 0)) --from;
        const int right_at = shift < 0 ? std::max(0, from + shift) : from;
        for (int at : {cells.next_differs[0], right_at}) {
            if (at >= columns) continue;
            if (changes(shift, at) + 3 < unchanged) found.emplace_back(shift, at);
        }
    }
    return found;
}

// Top to bottom: the rows as they are, or from an ED on, against blanks. An ED
// is tried from the first row that changes on, while something below must be erased.
int update_without_scroll(const Screen& before, const Screen& after, int start_cost, int cursor_row,
                          int cursor_column, int saved_row, int saved_column) {
    const int rows = after.rows, columns = after.columns;
    std::vector<bool> erasable_below(std::size_t(rows) + 1, false);
    for (int row = rows - 1; row >= 0; --row) {
        bool erasable = false;
        for (int column = 0; column < columns && !erasable; ++column) {
            const std::size_t at = after.index(row, column);
            erasable = after.characters[at] == ' ' && !after.reverse[at] &&
                       (before.characters[at] != ' ' || before.reverse[at]);
        }
        erasable_below[std::size_t(row)] = erasable || erasable_below[std::size_t(row) + 1];
    }
    Progress as_shown{start_cost, cursor_row, cursor_column, false};
    Progress cleared;  // an ED has blanked the rest of the screen
    bool started = false;
    for (int row = 0; row < rows; ++row) {
        const RowCells cells = row_cells(before, after, row);
        const bool changes = cells.next_differs[0] < columns;
        const bool has_text = cells.next_differs_blank[0] < columns;
        const bool cleared_draws = cleared.cost < unreachable && has_text;
        const bool may_clear = (started || changes) && erasable_below[std::size_t(row)];
        if (!changes && !cleared_draws && !may_clear) continue;
        started = true;
        const RowPlans plans = row_plans(cells, columns);
        Progress next_cleared = cleared_draws ? enter_row(cleared, row, cells.next_differs_blank[0],
                                                          cells.after_last_text, plans.blank, columns)
                                              : cleared;
        if (may_clear) {
            next_cleared = cheaper(next_cleared, enter_row(as_shown, row, cells.next_differs[0],
                                                           cells.after_last_text, plans.clearing, columns));
        }
        if (changes) {
            Progress plain = enter_row(as_shown, row, cells.next_differs[0], columns, plans.plain, columns);
            // Or characters deleted or blanks inserted first, and the row made right around them.
            for (auto [shift, at] : shift_candidates(before, after, row, cells)) {
                const RowCells moved = row_cells(before, after, row, shift, at);
                const Progress shifted{as_shown.cost + cursor_move(as_shown.row, as_shown.column, row, at, columns) +
                                           (as_shown.reverse ? set_pen(false) : 0) + csi_count(std::abs(shift)),
                                       row, at, false};
                if (moved.next_differs[0] == columns) {
                    plain = cheaper(plain, shifted);
                } else {
                    plain = cheaper(plain, enter_row(shifted, row, moved.next_differs[0], columns,
                                                     row_plans(moved, columns).plain, columns));
                }
            }
            as_shown = plain;
        }
        cleared = next_cleared;
    }
    // The cursor's last move: a move, rewriting the cells up to it, or ESC 8
    // back to where ESC 7 saved it at the start (and on from there). The pen
    // ends normal, as the next step finds it.
    auto last_move = [&](const Progress& p) {
        int cost = (p.reverse ? set_pen(false) : 0) +
                   cursor_move(p.row, p.column, after.cursor_row, after.cursor_column, columns);
        if (p.row == after.cursor_row && p.column < after.cursor_column) {
            int rewrite = 0;
            bool pen = p.reverse;
            for (int column = p.column; column < after.cursor_column; ++column) {
                const std::size_t at = after.index(p.row, column);
                rewrite += utf8_bytes(after.characters[at]) + (after.reverse[at] != pen ? set_pen(after.reverse[at]) : 0);
                pen = after.reverse[at];
            }
            cost = std::min(cost, rewrite + (pen ? set_pen(false) : 0));
        }
        if (saved_row >= 0) {  // ESC 8 gives back the pen saved with the cursor: normal
            cost = std::min(cost, restore_cursor + cursor_move(saved_row, saved_column, after.cursor_row,
                                                               after.cursor_column, columns));
        }
        return cost;
    };
    int best = unreachable;
    for (const Progress& p : {as_shown, cleared}) {
        if (p.cost < unreachable) best = std::min(best, p.cost + last_move(p));
    }
    return best;
}

// The rows from `top` to `bottom` moved up by `shift` (down when negative), new rows blank.
Screen scrolled(const Screen& screen, int top, int bottom, int shift) {
    Screen moved = screen;
    for (int row = top; row <= bottom; ++row) {
        const int source = row + shift;
        for (int column = 0; column < screen.columns; ++column) {
            const std::size_t at = moved.index(row, column);
            const bool inside = source >= top && source <= bottom;
            moved.characters[at] = inside ? screen.characters[screen.index(source, column)] : ' ';
            moved.reverse[at] = inside && screen.reverse[screen.index(source, column)];
        }
    }
    return moved;
}

struct Candidate {
    int top, bottom, shift;
    int gain;  // cells of text that the scroll brings into place
};

// Scrolls worth trying: for each distance, each run of rows that the scroll
// would bring into place, with at least one row of text that is not there yet.
std::vector<Candidate> scroll_candidates(const Screen& before, const Screen& after) {
    const int rows = after.rows, columns = after.columns;
    auto row_of = [](const Screen& s, int row) {
        return std::make_pair(std::vector<std::uint32_t>(s.characters.begin() + std::ptrdiff_t(s.index(row, 0)),
                                                         s.characters.begin() + std::ptrdiff_t(s.index(row, 0) + std::size_t(s.columns))),
                              std::vector<bool>(s.reverse.begin() + std::ptrdiff_t(s.index(row, 0)),
                                                s.reverse.begin() + std::ptrdiff_t(s.index(row, 0) + std::size_t(s.columns))));
    };
    std::vector<decltype(row_of(before, 0))> old_rows, new_rows;
    std::vector<int> text;
    for (int row = 0; row < rows; ++row) {
        old_rows.push_back(row_of(before, row));
        new_rows.push_back(row_of(after, row));
        int cells = 0;
        for (int column = 0; column < columns; ++column) {
            cells += after.characters[after.index(row, column)] != ' ' || after.reverse[after.index(row, column)];
        }
        text.push_back(cells);
    }
    std::vector<Candidate> found;
    for (int shift = -(rows - 1); shift <= rows - 1; ++shift) {
        if (shift == 0) continue;
        int run_start = -1, gain = 0;
        for (int row = 0; row <= rows; ++row) {
            const int source = row + shift;
            const bool matches = row < rows && source >= 0 && source < rows && new_rows[std::size_t(row)] == old_rows[std::size_t(source)];
            if (matches) {
                if (run_start < 0) run_start = row, gain = 0;
                if (new_rows[std::size_t(row)] != old_rows[std::size_t(row)]) gain += text[std::size_t(row)];
                continue;
            }
            if (run_start >= 0 && gain > 0) {
                const int end = row - 1;
                if (shift > 0) {
                    found.push_back({run_start, end + shift, shift, gain});
                    if (end + shift < rows - 1) found.push_back({run_start, rows - 1, shift, gain});
                } else {
                    found.push_back({run_start + shift, end, shift, gain});
                    if (run_start + shift > 0) found.push_back({0, end, shift, gain});
                }
            }
            run_start = -1;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.gain > b.gain; });
    if (found.size() > 8) found.resize(8);
    return found;
}

}  // namespace

Minimum minimum_update(const Screen& before, const Screen& after) {
    const int rows = after.rows, columns = after.columns;
    Minimum best{unreachable, false};
    // Every way is tried as it is, and with the cursor saved first to come back to.
    auto consider = [&](const Screen& shown, int cost, int row, int column, bool scrolls) {
        for (bool save : {false, true}) {
            const int total = update_without_scroll(shown, after, cost + (save ? save_cursor : 0), row, column,
                                                    save ? before.cursor_row : -1, before.cursor_column);
            if (total < best.bytes) best = {total, scrolls};
        }
    };
    consider(before, 0, before.cursor_row, before.cursor_column, false);
    for (const Candidate& c : scroll_candidates(before, after)) {
        const Screen moved = scrolled(before, c.top, c.bottom, c.shift);
        const int count = std::abs(c.shift);
        if (c.top == 0 && c.bottom == rows - 1) {
            consider(moved, csi_count(count), before.cursor_row, before.cursor_column, true);  // SU or SD
            if (c.shift > 0) {  // line feeds from the last row
                const int column = std::min(before.cursor_column, columns - 1);
                consider(moved, cursor_move(before.cursor_row, before.cursor_column, rows - 1, column, columns) + count,
                         rows - 1, column, true);
            }
        } else {
            // Setting and resetting the region each put the cursor at the top left.
            consider(moved, set_region(c.top, c.bottom, rows) + csi_count(count) + reset_region, 0, 0, true);
        }
    }
    return best;
}

// ---- The ncurses replay ------------------------------------------------------------------

CursesReplay::CursesReplay(int rows, int columns, const char* term) {
    setenv("LINES", std::to_string(rows).c_str(), 1);
    setenv("COLUMNS", std::to_string(columns).c_str(), 1);
    FILE* output = std::tmpfile();
    FILE* input = std::fopen("/dev/null", "r");
    output_stream = output;
    input_stream = input;
    output_fd = fileno(output);
    SCREEN* screen = newterm(term, output, input);
    terminal_screen = screen;
    set_term(screen);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    std::fflush(output);
    struct stat status {};
    fstat(output_fd, &status);
    counted = std::size_t(status.st_size);  // what newterm sent before any screen
}

CursesReplay::~CursesReplay() {
    set_term(static_cast<SCREEN*>(terminal_screen));
    endwin();
    delscreen(static_cast<SCREEN*>(terminal_screen));
    std::fclose(static_cast<FILE*>(output_stream));
    std::fclose(static_cast<FILE*>(input_stream));
}

std::size_t CursesReplay::show(const Screen& screen, bool redraw) {
    set_term(static_cast<SCREEN*>(terminal_screen));
    for (int row = 0; row < screen.rows; ++row) {
        for (int column = 0; column < screen.columns; ++column) {
            std::uint32_t character = screen.characters[screen.index(row, column)];
            chtype cell = character >= 32 && character < 127 ? chtype(character) : chtype('?');
            if (screen.reverse[screen.index(row, column)]) cell |= A_REVERSE;
            mvwaddch(stdscr, row, column, cell);
        }
    }
    wmove(stdscr, screen.cursor_row, screen.cursor_column);
    if (redraw) clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
    std::fflush(static_cast<FILE*>(output_stream));
    struct stat status {};
    fstat(output_fd, &status);
    std::size_t sent = std::size_t(status.st_size) - counted;
    if (std::getenv("VUX_BENCH_DUMP")) {
        std::string bytes(sent, '\0');
        if (pread(output_fd, bytes.data(), sent, off_t(counted)) == ssize_t(sent)) {
            std::string shown;
            for (char c : bytes) shown += c == '\x1b' ? std::string("^[") : c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
            std::fprintf(stderr, "ncurses: %s\n", shown.c_str());
        }
    }
    counted = std::size_t(status.st_size);
    return sent;
}

}  // namespace vux::bench
