// The message line: word-wrapped text, row advances that pause a page at a
// time, and the pause prompt itself.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bindings/bindings.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

char message_buffer[message_buffer_size];
bool pauses_wait = true;

namespace {

// Holds the row-sized piece of a text being wrapped; it grows with the piece.
char* piece_buffer = nullptr;
std::size_t piece_capacity = 0;

char standout_buffer[standout_buffer_size];

constexpr int space_key = 32;

char* piece_of(const char* text, std::size_t length) {
    if (piece_capacity < length + 1) {
        reallocate(piece_buffer, length + 1);
        piece_capacity = length + 1;
    }
    std::memcpy(piece_buffer, text, length);
    piece_buffer[length] = 0;
    return piece_buffer;
}

// How much of the text goes on a row with `room` cells left, in bytes: up to
// and including the last blank that fits, or a hard break when there is none.
// The blank in the first cell is never a break point.
std::size_t piece_length(const char* text, int room) {
    const std::size_t fits = message_bytes(text, room);
    for (std::size_t at = fits; at-- > 1;) {
        if (text[at] == ' ') return at + 1;
    }
    return fits;
}

}  // namespace

bool format_message(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(message_buffer, message_buffer_size, format, arguments);
    va_end(arguments);
    if (length < 0 || std::size_t(length) >= message_buffer_size) {
        message_buffer[0] = 0;
        return false;
    }
    return true;
}

// Column 0 starts a new message (on a new row when the current one holds
// text); any other column continues the current row.
void show_message(const char* text, int column) {
    // Without a layout there is no row to wrap onto: writing would never end.
    if (text == nullptr || layout.last_column < 1) return;
    // In cells: a character of several bytes takes one.
    int remaining = message_cells(text);
    if (column == 0 && remaining > 0 && layout.message_column > 0) next_message_row();
    // Unsigned, so that a column beyond the last one wraps nothing. The width
    // is read afresh for each row: a pause on the way may see the screen resized.
    while (unsigned(layout.last_column - column) < unsigned(remaining)) {
        const int room = layout.last_column - column;
        const std::size_t length = piece_length(text, room);
        term_put_message(layout.message_row, layout.message_row, column, piece_of(text, length));
        next_message_row();
        remaining -= message_cells(std::string_view(text, length));
        text += length;
        column = 0;
    }
    term_put_message(layout.message_row, layout.message_row, column, text);
    layout.message_column = column + remaining;
    term_sync(layout.message_row, layout.message_column);
}

// At the bottom the message line scrolls; the user confirms before the first
// row scrolls away and after each further full page, so nothing goes unread.
// What is being drawn again after a resize was read before: it scrolls on.
void next_message_row() {
    if (layout.message_row == layout.last_row - 1 && !redraw.drawing && !redraw.typing &&
        (layout.rows_scrolled == 0 || layout.rows_scrolled == layout.last_row - layout.message_top)) {
        wait_for_space();
        layout.rows_scrolled = 0;
    }
    // A screen that grew during the pause may have room below the row.
    if (layout.message_row == layout.last_row - 1) {
        term_scroll(layout.message_top, layout.last_row, 1);
        // Rows of a line being typed have been read as they were typed.
        if (!redraw.drawing) layout.rows_scrolled = redraw.typing ? 0 : layout.rows_scrolled + 1;
        if (layout.activity_top > layout.message_top) --layout.activity_top;
    } else {
        ++layout.message_row;
        layout.rows_scrolled = 0;
    }
    layout.message_column = 0;
    term_sync(layout.message_row, 0);
}

// A copy of the text in reverse video; longer texts are cut to the buffer.
const char* standout_text(const char* text) {
    std::size_t i = 0;
    for (; i + 1 < standout_buffer_size && text[i] != 0; ++i)
        standout_buffer[i] = char(text[i] | 0x80);
    standout_buffer[i] = 0;
    return standout_buffer;
}

namespace {

// Where a pause asks: on the last row, or below the messages, leaving an empty
// row when there is room (the writing position of the message line stays).
int pause_row(PauseRow place) {
    if (place == PauseRow::last) return layout.last_row;
    int row = layout.message_row + 1;
    if (row < layout.last_row) ++row;
    return row;
}

}  // namespace

// The space bar goes on; Return leaves where the pause allows it, and the end
// of input then leaves too (otherwise it goes on); other keys ring the bell.
// Ctrl-L repaints the screen. Once the screen is laid out a resize lays it out
// again and asks on the new row; before, the caller draws what it shows (the
// start-up notices) again.
PauseEnd pause_for_key(const char* prompt, PauseRow place, bool return_leaves) {
    // Nobody to answer: what the pause would have held still reaches the screen.
    if (!pauses_wait) {
        term_flush();
        return PauseEnd::space;
    }
    const char* text = standout_text(prompt);
    const bool laid_out = layout.window_height > 0;
    int row = pause_row(place);
    PauseEnd end = PauseEnd::space;
    for (bool show = true;;) {
        if (show) {
            term_put_text(row, row, 0, text);
            term_sync(row, int(std::strlen(text)));
            show = false;
        }
        const Key key = term_read_key();
        if (is_byte_key(key, space_key)) break;
        if (key.kind == KeyKind::end_of_input || (return_leaves && (is_byte_key(key, 13) || is_byte_key(key, 10)))) {
            end = return_leaves ? PauseEnd::leave : PauseEnd::space;
            break;
        }
        if (key.kind == KeyKind::resized && !laid_out) return PauseEnd::resized;
        if (key.kind == KeyKind::resized) {
            show = lay_out_again(false);
            if (show) row = pause_row(place);
        } else if (is_byte_key(key, repaint_key)) {
            term_repaint();
        } else {
            term_bell();
        }
    }
    term_put_text(row, row, 0, "");
    return end;
}

bool wait_for_space() { return pause_for_key(pause_prompt, PauseRow::last, false) != PauseEnd::resized; }

}  // namespace vux
