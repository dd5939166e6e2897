// Scrolls: moving the terminal's rows as the copy's rows moved, instead of
// sending them again, and finding rows that moved when the copy gave no hint.
//
// The screen kind is a policy of scrolling. ANSI mode keeps to the control
// functions of ANSI X3.64: whole-screen scrolls (indn, line feeds on the
// bottom row, or lines deleted at the top) and deleting and inserting lines.
// BIOS mode scrolls a window as the PC video services do: a scrolling region,
// the rows scrolled inside it, and the region reset; or the whole screen as
// ANSI mode does; or, where that is shorter, as ANSI mode does a window. Only
// what the terminal has is weighed; a scroll it cannot make is not made, and
// the rows are sent again.
#include <algorithm>
#include <cstring>

#include "render/render_parts.h"

namespace vux {

namespace {

// Rows first..last of the trial's terminal move up by count.
void shift_base(const Cell** base, const ScrollHint& hint) {
    for (int row = hint.first; row <= hint.last - hint.count; ++row) base[row] = base[row + hint.count];
    for (int row = hint.last - hint.count + 1; row <= hint.last; ++row) base[row] = nullptr;
}

// Line feeds (the entry's ind) on the bottom row of a region.
void line_feeds_at(const RenderContext& context, Bytes& out, Pen& pen, int bottom, int count) {
    move_to_row(context, out, pen, bottom);
    put_repeated_capability(out, Cap::ind, count);
    if (context.line_feed_returns && capability(Cap::ind).text == "\n") pen.column = 0;
}

// Scrolling up (indn) leaves the cursor's column to the terminal's view of a pending wrap.
void scroll_up(Bytes& out, Pen& pen, int count) {
    put_capability(out, Cap::indn, count);
    settle_wrap(pen);
}

// Lines inserted or deleted at a row leave the cursor's column to the terminal.
void insert_or_delete_lines(const RenderContext& context, Bytes& out, Pen& pen, int row, int count, Cap many,
                            Cap one) {
    move_to_row(context, out, pen, row);
    put_steps(out, many, one, count);
    pen.column = unknown;
}

bool can_delete_lines() { return has_steps(Cap::dl, Cap::dl1); }
bool can_insert_lines() { return has_steps(Cap::il, Cap::il1); }

// The ways to move the whole screen up.
enum class ScreenScroll { line_feeds, scroll_up, delete_lines };

bool possible(ScreenScroll way) {
    switch (way) {
        case ScreenScroll::line_feeds: return has(Cap::ind);
        case ScreenScroll::scroll_up: return has(Cap::indn);
        case ScreenScroll::delete_lines: return can_delete_lines();
    }
    return false;
}

void scroll_screen_by(const RenderContext& context, Bytes& out, Pen& pen, int count, ScreenScroll way) {
    switch (way) {
        case ScreenScroll::line_feeds: line_feeds_at(context, out, pen, context.rows - 1, count); break;
        case ScreenScroll::scroll_up: scroll_up(out, pen, count); break;
        case ScreenScroll::delete_lines: insert_or_delete_lines(context, out, pen, 0, count, Cap::dl, Cap::dl1); break;
    }
}

bool can_scroll_screen() {
    return possible(ScreenScroll::line_feeds) || possible(ScreenScroll::scroll_up) ||
           possible(ScreenScroll::delete_lines);
}

// The whole screen up by count, the cheapest way the terminal has.
void scroll_screen(const RenderContext& context, Bytes& out, Pen& pen, int count) {
    ScreenScroll best = ScreenScroll::line_feeds;
    std::size_t best_cost = 0;
    bool any = false;
    for (ScreenScroll way : {ScreenScroll::line_feeds, ScreenScroll::scroll_up, ScreenScroll::delete_lines}) {
        if (!possible(way)) continue;
        Bytes counter;
        Pen trial = pen;
        scroll_screen_by(context, counter, trial, count, way);
        if (!any || counter.count < best_cost) {
            best = way;
            best_cost = counter.count;
            any = true;
        }
    }
    if (any) scroll_screen_by(context, out, pen, count, best);
}

bool is_whole_screen(const RenderContext& context, const ScrollHint& hint) {
    return hint.first == 0 && hint.last == context.rows - 1;
}

// ANSI mode's ways: whole-screen scrolls, and deleted and inserted lines.
bool can_scroll_ansi(const RenderContext& context, const ScrollHint& hint) {
    if (is_whole_screen(context, hint)) return can_scroll_screen();
    const bool rows_below = hint.last < context.rows - 1;
    if (rows_below && !can_insert_lines()) return false;
    return hint.first == 0 ? can_scroll_screen() : can_delete_lines();
}

// ANSI mode: rows first..last up by count with whole-screen scrolls and
// deleted and inserted lines.
void scroll_ansi(const RenderContext& context, Bytes& out, Pen& pen, const ScrollHint& hint) {
    int bottom = context.rows - 1;
    if (is_whole_screen(context, hint)) {
        scroll_screen(context, out, pen, hint.count);
        return;
    }
    if (hint.first == 0) {
        scroll_screen(context, out, pen, hint.count);  // the rows below come back with IL
    } else {
        insert_or_delete_lines(context, out, pen, hint.first, hint.count, Cap::dl, Cap::dl1);
    }
    if (hint.last < bottom) {
        insert_or_delete_lines(context, out, pen, hint.last - hint.count + 1, hint.count, Cap::il, Cap::il1);
    }
}

bool can_scroll_region() { return has(Cap::csr) && (has(Cap::indn) || has(Cap::ind)); }

// Setting or resetting the region puts the cursor home on the terminals whose
// region is ECMA-48's; elsewhere it is unknown afterwards.
void after_region(Pen& pen) {
    const bool home = capability(Cap::csr).standard;
    pen.row = home ? 0 : unknown;
    pen.column = home ? 0 : unknown;
    pen.wrap = false;
}

// ECMA-48's region leaves out the bottom at its default, the last row.
void put_region(const RenderContext& context, Bytes& out, int first, int last) {
    const Capability& csr = capability(Cap::csr);
    if (csr.standard) {
        put(out, capability_short_form(csr, first, last, context.rows - 1 + csr.offset).text());
        return;
    }
    static std::string text;  // kept for its memory
    text.clear();
    append_capability(text, Cap::csr, first, last);
    put(out, text);
}

void put_region_reset(const RenderContext& context, Bytes& out) {
    static std::string text;
    text.clear();
    append_region_reset(text, context.rows);
    put(out, text);
}

// BIOS mode: the window first..last up by count, as the video services scroll a
// window: a scrolling region, the rows scrolled inside it (indn, or line feeds
// on its bottom row), the region reset.
void scroll_bios(const RenderContext& context, Bytes& out, Pen& pen, const ScrollHint& hint) {
    if (is_whole_screen(context, hint)) {
        scroll_screen(context, out, pen, hint.count);
        return;
    }
    put_region(context, out, hint.first, hint.last);
    after_region(pen);
    if (has(Cap::indn)) {
        put_capability(out, Cap::indn, hint.count);
    } else {
        line_feeds_at(context, out, pen, hint.last, hint.count);
    }
    put_region_reset(context, out);
    after_region(pen);
}

// The shorter of the window scroll of the video services and lines deleted and inserted.
void scroll_window(const RenderContext& context, Bytes& out, Pen& pen, const ScrollHint& hint) {
    const bool by_lines_possible = can_scroll_ansi(context, hint);
    const bool by_region_possible = is_whole_screen(context, hint) ? can_scroll_screen() : can_scroll_region();
    Bytes by_lines;
    Pen lines_pen = pen;
    if (by_lines_possible) scroll_ansi(context, by_lines, lines_pen, hint);
    Bytes by_region;
    Pen region_pen = pen;
    if (by_region_possible) scroll_bios(context, by_region, region_pen, hint);
    if (by_lines_possible && (!by_region_possible || by_lines.count < by_region.count)) {
        scroll_ansi(context, out, pen, hint);
    } else {
        scroll_bios(context, out, pen, hint);
    }
}

// A scroll the terminal lacks the means for is never assumed: the rows are
// sent again instead.
bool can_scroll(const RenderContext& context, const ScrollHint& hint) {
    if (can_scroll_ansi(context, hint)) return true;
    if (context.kind != ScreenKind::bios) return false;
    return is_whole_screen(context, hint) ? can_scroll_screen() : can_scroll_region();
}

}  // namespace

void scroll(Paint& paint, const ScrollHint& hint) {
    if (!can_scroll(paint.context, hint)) return;  // the rows are sent again instead
    use_attribute(paint.out, paint.pen, normal);  // the rows that come in are blank
    if (paint.context.kind == ScreenKind::ansi) {
        scroll_ansi(paint.context, paint.out, paint.pen, hint);
    } else {
        scroll_window(paint.context, paint.out, paint.pen, hint);
    }
    shift_base(paint.base, hint);
}

bool find_moved_rows(const RenderContext& context, const Cell* shown, ScrollHint& hint) {
    constexpr int farthest = 128;  // rows looked at below each row
    constexpr int slots = 4;       // distances counted at once
    const std::size_t width = std::size_t(context.columns);
    const std::size_t row_bytes = width * sizeof(Cell);
    int votes[slots] = {}, distances[slots] = {}, tops[slots] = {}, bottoms[slots] = {};
    for (int row = 0; row < context.rows; ++row) {
        if (context.content_end[row] == 0) continue;
        const Cell* want = context.want[row];
        if (std::memcmp(shown + std::size_t(row) * width, want, row_bytes) == 0) continue;
        int last = std::min(context.rows - 1, row + farthest);
        for (int below = row + 1; below <= last; ++below) {
            if (std::memcmp(shown + std::size_t(below) * width, want, row_bytes) != 0) continue;
            int distance = below - row;
            int slot = 0;
            while (slot < slots && votes[slot] > 0 && distances[slot] != distance) ++slot;
            if (slot == slots) break;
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
    for (int slot = 1; slot < slots; ++slot) {
        if (votes[slot] > votes[best]) best = slot;
    }
    if (votes[best] == 0) return false;
    hint = ScrollHint{tops[best], bottoms[best], distances[best]};
    return true;
}

}  // namespace vux
