// Following the terminal: when its window changes size the screen is laid out
// afresh for the new size, keeping what the user is doing; while it is too
// small for the window and a message line, the program waits for it to grow.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

RedrawState redraw;

namespace {

constexpr const char* too_small_exit_notice = "*** Left with Ctrl-C while the screen was too small";

bool too_small(VideoSize size) {
    return size.rows < minimum_screen_rows || size.columns < minimum_screen_columns;
}

bool keeps_size(VideoSize size) {
    return size.rows == screen_rows() && size.columns == screen_columns();
}

// The row as the copy holds it: `length` cells, or up to its last character
// when length is negative.
std::string copied_row(int row, int length) {
    std::string text;
    const int cells = length < 0 ? screen_columns() : length;
    for (int column = 0; column < cells; ++column) text += screen_copy_cell(row, column);
    if (length < 0) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
}

// The copy is memory like any other: without it the program cannot go on.
void resize_copy(VideoSize size) {
    if (!term_resize(size.rows, size.columns)) report_memory_exhausted();
}

// Says how big the screen must be, alone on a cleared screen, until the
// terminal is that big; keys meanwhile only ring the bell, except Ctrl-C: it
// leaves as a hang-up does, keeping a changed session, since nothing else can
// be done on such a screen.
VideoSize wait_until_large_enough(VideoSize size) {
    while (too_small(size)) {
        resize_copy(size);
        const std::vector<std::string> notice = too_small_notice(size.rows, size.columns);
        for (std::size_t row = 0; row < notice.size(); ++row) term_put_text(int(row), int(row), 0, notice[row].c_str());
        const int last = std::max(0, std::min(int(notice.size()), size.rows) - 1);
        term_sync(last, std::min(int(notice[std::size_t(last)].size()), size.columns - 1));
        for (;;) {
            const Key key = term_read_key();
            if (key.kind == KeyKind::resized) break;
            if (is_byte_key(key, interrupt_character[0])) console_leave_as_hang_up(1, too_small_exit_notice);
            if (key.kind == KeyKind::end_of_input) {
                term_wait_for_resize();  // no key will come, but the terminal may still grow
            } else {
                term_bell();
            }
        }
        size = term_wanted_size();
    }
    return size;
}

// The copy and the layout take the size, once the terminal is large enough.
void take_size(VideoSize size) {
    size = wait_until_large_enough(size);
    resize_copy(size);
    set_screen_size(size.rows, size.columns);
}

// The window at row 0, drawn whole at the screen's new width.
void lay_out_window() {
    window.column_width = (layout.last_column - 1) / 2;
    mark_all_window_lines();
    place_window(0);
    draw_window(layout.window_top);
}

}  // namespace

bool lay_out_again(bool draws_activity) {
    const VideoSize size = term_wanted_size();
    if (keeps_size(size)) {
        term_repaint();
        return false;
    }
    // What the message line shows goes with the copy: keep its rows first.
    const int last_kept = draws_activity ? std::min<int>(layout.activity_top - 1, layout.message_row)
                                         : layout.message_row;
    std::vector<std::string> rows;
    for (int row = layout.message_top; row <= last_kept; ++row)
        rows.push_back(copied_row(row, row == layout.message_row ? layout.message_column : -1));
    const int activity_rows = draws_activity ? layout.message_row - last_kept : 0;
    const int activity_index = layout.activity_top - layout.message_top;  // among the rows kept

    // Even back at the old size after a wait, the copy has to be made afresh.
    take_size(size);
    lay_out_window();

    // The rows go back one by one, each wrapped again at the new width; when
    // they take more rows than before, the oldest scroll away.
    const int text_rows = layout.last_row - layout.message_top;
    const int keep = std::min(int(rows.size()), std::max(0, text_rows - activity_rows));
    const int first = int(rows.size()) - keep;
    redraw.drawing = true;
    for (int i = first; i < int(rows.size()); ++i) {
        if (i > first) next_message_row();
        if (i == activity_index) layout.activity_top = layout.message_row;
        show_message(rows[std::size_t(i)].c_str(), layout.message_column);
    }
    if (draws_activity) {
        if (keep > 0) next_message_row();
        layout.activity_top = layout.message_row;
    }
    redraw.drawing = false;
    layout.rows_scrolled = 0;
    term_sync(layout.message_row, layout.message_column);
    return true;
}

void take_screen_size() {
    const VideoSize size = term_wanted_size();
    if (!keeps_size(size)) take_size(size);
}

std::vector<std::string> shown_activity() {
    std::vector<std::string> rows;
    for (int row = std::max(layout.activity_top, layout.message_top); row <= layout.message_row; ++row)
        rows.push_back(copied_row(row, row == layout.message_row ? layout.message_column : -1));
    return rows;
}

}  // namespace vux
