// Scrolls: moving the terminal's rows as the copy's rows moved, instead of
// sending them again, and finding rows that moved when the copy gave no hint.
//
// The screen kind is a policy of scrolling. ANSI mode keeps to the control
// functions of ANSI X3.64: whole-screen scrolls (SU, or line feeds on the
// bottom row) and deleting and inserting lines (DL, IL). BIOS mode scrolls a
// window as the PC video services do: a scrolling region, SU inside it, and
// the region reset; or the whole screen as ANSI mode does; or, where that is
// shorter, as ANSI mode does a window.
#include <algorithm>
#include <cstring>

#include "terminal/render_parts.h"

namespace vux {

namespace {

// Rows first..last of the trial's terminal move up by count.
void shift_base(const unsigned char** base, const ScrollHint& hint) {
    for (int row = hint.first; row <= hint.last - hint.count; ++row) base[row] = base[row + hint.count];
    for (int row = hint.last - hint.count + 1; row <= hint.last; ++row) base[row] = nullptr;
}

void line_feeds_at_bottom(const RenderContext& context, Bytes& out, Pen& pen, int count) {
    move_to_row(context, out, pen, context.rows - 1);
    put_repeated(out, count, '\n');
    if (context.line_feed_returns) pen.column = 0;
}

void scroll_up(Bytes& out, Pen& pen, int count) {
    put_counted(out, count, 'S');
    settle_wrap(pen);
}

// The whole screen up by count: SU, or line feeds on the bottom row.
void scroll_screen(const RenderContext& context, Bytes& out, Pen& pen, int count) {
    Bytes feeds;
    Pen fed = pen;
    line_feeds_at_bottom(context, feeds, fed, count);
    Bytes scrolled;
    Pen scrolling = pen;
    scroll_up(scrolled, scrolling, count);
    if (feeds.count < scrolled.count) {
        line_feeds_at_bottom(context, out, pen, count);
    } else {
        scroll_up(out, pen, count);
    }
}

// Lines inserted or deleted at a row leave the cursor's column to the terminal.
void insert_or_delete_lines(const RenderContext& context, Bytes& out, Pen& pen, int row, int count, char final) {
    move_to_row(context, out, pen, row);
    put_counted(out, count, final);
    pen.column = unknown;
}

// ANSI mode: rows first..last up by count with whole-screen scrolls and
// deleted and inserted lines.
void scroll_ansi(const RenderContext& context, Bytes& out, Pen& pen, const ScrollHint& hint) {
    int bottom = context.rows - 1;
    if (hint.first == 0 && hint.last == bottom) {
        scroll_screen(context, out, pen, hint.count);
        return;
    }
    if (hint.first == 0) {
        scroll_up(out, pen, hint.count);  // the rows below come back with IL
    } else {
        insert_or_delete_lines(context, out, pen, hint.first, hint.count, 'M');
    }
    if (hint.last < bottom) insert_or_delete_lines(context, out, pen, hint.last - hint.count + 1, hint.count, 'L');
}

// BIOS mode: the window first..last up by count, as the video services scroll a
// window: a scrolling region, SU inside it, the region reset.
void scroll_bios(const RenderContext& context, Bytes& out, Pen& pen, const ScrollHint& hint) {
    int bottom = context.rows - 1;
    if (hint.first == 0 && hint.last == bottom) {
        scroll_screen(context, out, pen, hint.count);
        return;
    }
    put(out, "\x1b[");
    if (hint.first > 0) put_number(out, hint.first + 1);
    if (hint.last < bottom) {
        put(out, ';');
        put_number(out, hint.last + 1);
    }
    put(out, 'r');
    put_counted(out, hint.count, 'S');
    put(out, "\x1b[r");
    pen.row = 0;  // setting and resetting the region puts the cursor home
    pen.column = 0;
    pen.wrap = false;
}

// The shorter of the window scroll of the video services and lines deleted and inserted.
void scroll_window(const RenderContext& context, Bytes& out, Pen& pen, const ScrollHint& hint) {
    Bytes by_lines;
    Pen lines_pen = pen;
    scroll_ansi(context, by_lines, lines_pen, hint);
    Bytes by_region;
    Pen region_pen = pen;
    scroll_bios(context, by_region, region_pen, hint);
    if (by_lines.count < by_region.count) {
        scroll_ansi(context, out, pen, hint);
    } else {
        scroll_bios(context, out, pen, hint);
    }
}

}  // namespace

void scroll(Paint& paint, const ScrollHint& hint) {
    use_attribute(paint.out, paint.pen, normal);  // the rows that come in are blank
    if (paint.context.kind == ScreenKind::ansi) {
        scroll_ansi(paint.context, paint.out, paint.pen, hint);
    } else {
        scroll_window(paint.context, paint.out, paint.pen, hint);
    }
    shift_base(paint.base, hint);
}

bool find_moved_rows(const RenderContext& context, const unsigned char* shown, ScrollHint& hint) {
    constexpr int farthest = 128;  // rows looked at below each row
    constexpr int slots = 4;       // distances counted at once
    const std::size_t width = std::size_t(context.columns);
    int votes[slots] = {}, distances[slots] = {}, tops[slots] = {}, bottoms[slots] = {};
    for (int row = 0; row < context.rows; ++row) {
        if (context.content_end[row] == 0) continue;
        const unsigned char* want = context.want[row];
        if (std::memcmp(shown + std::size_t(row) * width, want, width) == 0) continue;
        int last = std::min(context.rows - 1, row + farthest);
        for (int below = row + 1; below <= last; ++below) {
            if (std::memcmp(shown + std::size_t(below) * width, want, width) != 0) continue;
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
