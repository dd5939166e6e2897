// Drawing the bindings window: only the lines marked changed are rebuilt and
// handed to the terminal.
#include "bindings/bindings.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

// True when the line was marked changed (and rebuilt already).
bool refresh_line(int slot) {
    if (!window.lines[slot].changed) return false;
    window.lines[slot].changed = false;
    return true;
}

}  // namespace

// A changed left line is written from column 0, which clears the whole row,
// so its right neighbour is written again even when it did not change.
void draw_window(int top_row) {
    for (int16_t code : changed_operations) mark_window_line(code);
    changed_operations.clear();
    rebuild_changed_window_lines();
    int row = top_row;
    for (int slot = 0; slot < window_line_count; slot += 2, ++row) {
        const bool left_written = refresh_line(slot);
        if (left_written) term_put_text(row, row, 0, window.lines[slot].text.c_str());
        if (slot + 1 >= window_line_count) continue;
        if (refresh_line(slot + 1) || left_written)
            term_put_text(row, row, window.column_width + 1, window.lines[slot + 1].text.c_str());
    }
    term_sync(row, 0);
}

// After the terminal may have been disturbed: a cleared screen with the window
// at the top and an empty message line below it.
void redraw_screen() {
    mark_all_window_lines();
    clear_screen();
    place_window(0);
    draw_window(layout.window_top);
}

}  // namespace vux
