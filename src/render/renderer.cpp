// The renderer: every byte that changes what the terminal shows is decided
// here. At each flush it compares what the terminal shows with the screen
// copy and sends the fewest bytes it can find that make the two equal, with
// the cursor where term_sync last put it.
//
// It prices its choices in bytes (render_parts.h says which part does what):
// for each cursor move the absolute address, a row or column address alone,
// relative moves, carriage return, line feeds, backspaces and writing again
// cells that are right already; for blanks, writing them, erasing characters,
// erasing the rest of a row or of the screen; for a scroll of the copy, moving
// the terminal's rows the same way against sending them again; and here, for
// the whole update, each candidate in full: as the copy scrolled, as rows were
// found to have moved, as it is, and from a cleared screen.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/render_parts.h"
#include "terminfo/terminfo.h"

namespace vux {

namespace {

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

struct Renderer {
    int rows = 0;
    int columns = 0;
    Cell* shown = nullptr;        // what the terminal shows, row after row
    const Cell** base = nullptr;  // the terminal's rows as a trial sees them (null: blank)
    int* content_end = nullptr;            // per copy row: the cells from here on are blank
    Pen pen;
    Trust trust = Trust::known;
    bool line_feed_returns = false;  // the terminal driver turns LF into CR LF
    bool modes_read = false;         // line_feed_returns looked at since the start
    bool colours_unknown = false;    // a terminal string went out: it may have set colours
    bool shown_blank = true;         // every cell of `shown` is blank
    // The candidate updates' text: the best so far, and the one being tried
    // (the two are swapped when the trial is shorter). Kept for their memory.
    std::string best, trial;
};
Renderer state;

const ScreenCopy& copy = screen_copy;

Cell* shown_row(int row) { return state.shown + std::size_t(row) * std::size_t(state.columns); }

// The context of an update of the copy as it is now; measures where its text ends.
RenderContext context_of_copy() {
    RenderContext context;
    context.rows = state.rows;
    context.columns = state.columns;
    context.kind = copy.kind;
    context.line_feed_returns = state.line_feed_returns;
    context.want = copy.cells;
    context.content_end = state.content_end;
    context.fewest_move_right = fewest_move_right_bytes();
    for (int row = 0; row < state.rows; ++row) {
        const Cell* cells = copy.cells[row];
        int end = state.columns;
        while (end > 0 && cells[end - 1] == blank_cell) --end;
        state.content_end[row] = end;
        if (end > 0) context.blank_from = row + 1;
    }
    return context;
}

void base_from_shown() {
    for (int row = 0; row < state.rows; ++row) state.base[row] = shown_row(row);
}

void base_blank() {
    for (int row = 0; row < state.rows; ++row) state.base[row] = nullptr;
}

// At the end, the terminal's own colours: every attribute off (sgr0) where
// anything but normal video may be in force. While the screen runs standout
// goes off alone, so that the colours a terminal string set stay.
void end_attributes(Bytes& out, Pen& pen) {
    if (pen.attribute == normal && !state.colours_unknown) return;
    put(out, capability(has(Cap::sgr0) ? Cap::sgr0 : Cap::rmso).text);
    pen.attribute = normal;
}

// The cursor where term_sync put it; at the end, the terminal's own colours.
void finish(Paint& paint, bool at_end) {
    if (copy.cursor_row >= 0) {
        move_to(paint.context, paint.out, paint.pen, copy.cursor_row, copy.cursor_column, Then::rest,
                Passing::cells_right);
    }
    if (at_end) end_attributes(paint.out, paint.pen);
}

// Blanks the whole screen in normal video: the entry's clear, or the cursor
// home and the rest of the screen erased, whichever is shorter; on a terminal
// with neither, each row erased (or written blank).
void clear_screen(Paint& paint) {
    use_attribute(paint.out, paint.pen, normal);
    Bytes erasing;
    Pen erasing_pen = paint.pen;
    move_to(paint.context, erasing, erasing_pen, 0, 0, Then::other, Passing::cells_unknown);
    put_capability(erasing, Cap::ed);
    const std::size_t clear_cost = capability(Cap::clear).text.size();
    if (has(Cap::clear) && (!has(Cap::ed) || clear_cost <= erasing.count)) {
        put(paint.out, capability(Cap::clear).text);
        // A clear that is ECMA-48's erase alone (ansi.sys's ESC [ 2 J) leaves
        // the cursor where it was on the terminals that emulate it, whatever
        // the entry says.
        const std::string& text = capability(Cap::clear).text;
        const bool homes = text != "\033[2J" && text != "\033[J";
        paint.pen.row = homes ? 0 : unknown;
        paint.pen.column = homes ? 0 : unknown;
        paint.pen.wrap = false;
        return;
    }
    if (has(Cap::ed)) {
        move_to(paint.context, paint.out, paint.pen, 0, 0, Then::other, Passing::cells_unknown);
        put_capability(paint.out, Cap::ed);
        return;
    }
    for (int row = 0; row < paint.context.rows; ++row) {
        move_to(paint.context, paint.out, paint.pen, row, 0, Then::other, Passing::cells_unknown);
        if (has(Cap::el)) {
            put_capability(paint.out, Cap::el);
            continue;
        }
        put_repeated(paint.out, paint.context.columns - (row == paint.context.rows - 1 ? 1 : 0), ' ');
        paint.pen.row = unknown;
        paint.pen.column = unknown;
    }
}

// The shortest candidate update so far.
struct Candidates {
    const RenderContext& context;
    Pen pen;
    bool any = false;
    bool at_end = false;
};

// A trial update: the scrolls, then the differences; kept when it is the
// shortest so far.
void try_update(Candidates& candidates, const ScrollHint* hints, int count, bool cleared_first) {
    std::string& text = state.trial;
    text.clear();
    Paint paint{candidates.context, state.base, state.pen, into(text)};
    if (cleared_first) {
        base_blank();
        clear_screen(paint);
    } else {
        base_from_shown();
        for (int h = 0; h < count; ++h) scroll(paint, hints[h]);
    }
    paint_rows(paint, 0, state.trust != Trust::as_drawn);
    finish(paint, candidates.at_end);
    if (!candidates.any || text.size() < state.best.size()) {
        state.best.swap(text);
        candidates.pen = paint.pen;
        candidates.any = true;
    }
}

// Rows of the copy that the terminal shows further down: a scroll over the rows
// they take, and the same down to the bottom.
void try_moved_rows(Candidates& candidates) {
    ScrollHint hint;
    if (!find_moved_rows(candidates.context, state.shown, hint)) return;
    try_update(candidates, &hint, 1, false);
    if (hint.last < state.rows - 1) {
        hint.last = state.rows - 1;
        try_update(candidates, &hint, 1, false);
    }
}

// A blank terminal with the pen where a clear leaves it (the first screen):
// the update from a cleared screen is the clear and then the same bytes as the
// update without it, never shorter, and need not be tried.
bool clearing_adds_only_its_bytes(const RenderContext& context) {
    if (!state.shown_blank) return false;
    Paint cleared{context, state.base, state.pen, Bytes{}};
    clear_screen(cleared);
    const Pen& a = cleared.pen;
    const Pen& b = state.pen;
    return cleared.out.count > 0 && a.row == b.row && a.column == b.column && a.wrap == b.wrap &&
           a.attribute == b.attribute;
}

// Every candidate that may be the shortest update; the best is left in state.best.
void try_candidates(Candidates& candidates, const ScreenChanges& changes, bool repaint) {
    if (repaint) {
        try_update(candidates, nullptr, 0, true);
        return;
    }
    try_update(candidates, nullptr, 0, false);
    if (state.best.empty()) return;  // nothing to send: no update is shorter
    if (changes.hint_count > 0 && !changes.hints_lost) {
        try_update(candidates, changes.hints, changes.hint_count, false);
        for (int h = 0; changes.hint_count > 1 && h < changes.hint_count; ++h) {
            try_update(candidates, changes.hints + h, 1, false);
        }
    }
    try_moved_rows(candidates);
    if (state.trust == Trust::known && !clearing_adds_only_its_bytes(candidates.context)) {
        try_update(candidates, nullptr, 0, true);
    }
}

void read_output_modes() {
    termios modes{};
    int fd = term_output_fd();
    state.modes_read = true;
    // Only a terminal has modes to read.
    state.line_feed_returns = tcgetattr(fd, &modes) == 0 && (modes.c_oflag & OPOST) != 0 &&
                              (modes.c_oflag & ONLCR) != 0;
}

void release_tables() {
    std::free(state.shown);
    std::free(state.base);
    std::free(state.content_end);
    state.shown = nullptr;
    state.base = nullptr;
    state.content_end = nullptr;
    state.rows = 0;
    state.columns = 0;
}

// The copy holds what was last sent: nothing was drawn since.
bool copy_as_shown() {
    for (int row = 0; row < state.rows; ++row) {
        if (std::memcmp(shown_row(row), copy.cells[row], std::size_t(state.columns) * sizeof(Cell)) != 0) return false;
    }
    return true;
}

}  // namespace

bool renderer_prepare(int rows, int columns) {
    describe_terminal();
    if (rows == state.rows && columns == state.columns && state.shown != nullptr) return true;
    auto* shown = static_cast<Cell*>(std::malloc(std::size_t(rows) * std::size_t(columns) * sizeof(Cell)));
    auto* base = static_cast<const Cell**>(std::malloc(std::size_t(rows) * sizeof(Cell*)));
    auto* content_end = static_cast<int*>(std::malloc(std::size_t(rows) * sizeof(int)));
    if (shown == nullptr || base == nullptr || content_end == nullptr || !prepare_row_paint(columns)) {
        std::free(shown);
        std::free(base);
        std::free(content_end);
        return false;
    }
    release_tables();
    state.shown = shown;
    state.base = base;
    state.content_end = content_end;
    state.rows = rows;
    state.columns = columns;
    fill_blank(state.shown, std::size_t(rows) * std::size_t(columns));
    state.shown_blank = true;
    state.trust = Trust::unknown;
    state.pen = Pen{};
    return true;
}

void renderer_begin(bool blank_terminal) {
    fill_blank(state.shown, std::size_t(state.rows) * std::size_t(state.columns));
    state.shown_blank = true;
    state.colours_unknown = false;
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
    state.colours_unknown = true;
    if (state.trust != Trust::unknown) state.trust = Trust::foreign;
    state.pen = Pen{};
}

void renderer_text_written() {
    if (state.trust != Trust::unknown && state.trust != Trust::foreign) state.trust = Trust::text_over;
    state.pen = Pen{};
}

void render(std::string& out, bool at_end) {
    if (!copy.started || state.shown == nullptr || state.rows != copy.rows || state.columns != copy.columns) {
        return;
    }
    // Scroll hints and a clearing only matter to an update against what the
    // terminal shows: after text over the screen the next update repaints.
    const ScreenChanges changes = take_screen_changes();
    for (int bell = 0; bell < changes.bells; ++bell) out += capability(Cap::bel).text;
    if (state.trust == Trust::text_over && !at_end) {
        if (copy_as_shown()) return;
        state.trust = Trust::unknown;
    }
    if ((state.trust == Trust::foreign || state.trust == Trust::text_over) && at_end) {
        // Foreign output is on the screen: it stays as it is.
        Bytes bytes = into(out);
        end_attributes(bytes, state.pen);
        return;
    }
    if (!state.modes_read) read_output_modes();  // once the console modes are set
    bool repaint = state.trust == Trust::unknown || state.trust == Trust::foreign ||
                   (state.trust == Trust::as_drawn && changes.cleared);
    if (repaint) state.trust = Trust::known;
    const RenderContext context = context_of_copy();
    Candidates candidates{context, Pen{}, false, at_end};
    state.best.clear();
    try_candidates(candidates, changes, repaint);
    out += state.best;
    state.pen = candidates.pen;
    for (int row = 0; row < state.rows; ++row) {
        std::copy_n(copy.cells[row], state.columns, shown_row(row));
    }
    state.shown_blank = context.blank_from == 0;
}

void renderer_release() {
    release_tables();
    release_row_paint();
    state.trust = Trust::known;
    state.pen = Pen{};
}

}  // namespace vux
