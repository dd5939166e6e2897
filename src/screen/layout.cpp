// Where the window and the message line are, and the moves of the whole layout:
// clearing the screen, placing the window, dropping the banner, and the blank
// row or fresh page that comes before each prompt.
#include <algorithm>

#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

ScreenLayout layout;

// Until a window is placed the message line is the whole screen.
void set_screen_size(int rows, int columns) {
    layout.last_row = rows - 1;
    layout.last_column = columns - 1;
    layout.message_top = 0;
    layout.message_row = 0;
    layout.message_column = 0;
    layout.activity_top = 0;
}

// A scroll by at least the height of the range clears it.
void clear_screen() { term_scroll(0, layout.last_row, layout.last_row + 1); }

void place_window(int top_row) {
    layout.window_top = top_row;
    layout.message_top = top_row + layout.window_height + 1;
    layout.message_row = layout.message_top;
    layout.message_column = 0;
    layout.rows_scrolled = 0;
    layout.activity_top = layout.message_top;
}

// Empties every row below the window, the pause row included.
void clear_message_line() {
    term_put_text(layout.message_top, layout.last_row, 0, "");
    layout.message_row = layout.message_top;
    layout.message_column = 0;
    layout.rows_scrolled = 0;
    layout.activity_top = layout.message_top;
    term_sync(layout.message_row, 0);
}

// The whole screen moves up so that the window reaches row 0; the writing
// position moves with the row on which the first command was typed. A resize
// may have laid the screen out without the banner already.
void drop_banner(int rows) {
    if (layout.window_top == 0) return;
    const int row = layout.message_row;
    const int column = layout.message_column;
    const int activity = layout.activity_top;
    term_scroll(0, layout.last_row, rows);
    place_window(0);
    layout.message_row = row - rows;
    layout.message_column = column;
    layout.activity_top = std::max(activity - rows, layout.message_top);
}

// One empty row between the last output and the next prompt, or a cleared
// message line when the last row advance has just paused for a full page.
void prepare_prompt() {
    if (layout.message_row == layout.message_top && layout.message_column <= 0) return;
    if (layout.message_column > 0) next_message_row();
    if (layout.rows_scrolled != 1) next_message_row();
    if (layout.rows_scrolled == 1) clear_message_line();
}

// A message at column 0 starts a new row when the current one holds text.
void begin_activity() {
    layout.activity_top = layout.message_column > 0 ? layout.message_row + 1 : layout.message_row;
}

}  // namespace vux
