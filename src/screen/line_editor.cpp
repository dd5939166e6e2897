// The line editor: one line typed on the message line, echoed as it comes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "bindings/bindings.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr int backspace_key = 8;
constexpr int linefeed_key = 10;
constexpr int return_key = 13;
constexpr int clear_line_key = 21;  // Ctrl-U, as in the shells

constexpr const char* ascii_only_refusal = "*** Only ASCII characters can be typed here";

bool ends_line(int key) { return key == key_end_of_input || key == return_key || key == linefeed_key; }
bool printable(int key) { return key >= 32 && key <= 126; }
// A character beyond ASCII: UTF-8's, or a Latin-1 byte (A0 to FE).
bool foreign_character(int key) { return key == key_character || (key >= 0xA0 && key <= 0xFE); }

// After a long line has scrolled its first rows out of the message area, the
// row above holds no typed text: the row is filled again with the end of the
// text instead.
void show_text_end(const StringBuffer& buffer) {
    const std::size_t width = std::size_t(layout.last_column);
    const std::size_t length = buffer_length(buffer);
    const std::string tail(buffer.end - std::min(length, width), buffer.end);
    term_put_text(layout.message_row, layout.message_row, 0, tail.c_str());
    layout.message_column = int(tail.size());
    term_sync(layout.message_row, layout.message_column);
}

// Erases the last character typed; at column 0 the text had wrapped, so the
// character stands at the end of the row above.
void erase_last_character(StringBuffer& buffer) {
    if (layout.message_column == 0 && layout.message_row <= std::max(layout.message_top, layout.activity_top)) {
        --buffer.end;
        show_text_end(buffer);
        return;
    }
    if (layout.message_column == 0) {
        --layout.message_row;
        layout.message_column = layout.last_column;
    }
    --layout.message_column;
    show_message("", layout.message_column);
    --buffer.end;
}

void echo(char character) {
    const char text[2] = {character, 0};
    show_message(text, layout.message_column);
}

// Past the limit the bell rings and nothing is kept: what is typed is never
// longer than where it goes can hold.
void echo_character(StringBuffer& buffer, int key, std::size_t limit) {
    if (buffer_length(buffer) >= limit) {
        term_bell();
        return;
    }
    echo(char(key));
    buffer_put_char(buffer, char(key));
}

// After a resize: the prompt as it was shown, then the text typed so far,
// echoed as it was typed so that it wraps where typing would wrap it.
void draw_line_again(const std::vector<std::string>& prompt, const StringBuffer& buffer) {
    redraw.drawing = true;
    for (const std::string& row : prompt) show_message(row.c_str(), 0);
    for (const char* p = buffer.start; p != buffer.end; ++p) echo(*p);
    redraw.drawing = false;
}

// Ctrl-U: the rows of the line are cleared and the prompt is shown again
// above nothing, also when a long line had scrolled it away.
void clear_typed(StringBuffer& buffer, const std::vector<std::string>& prompt) {
    buffer_reset(buffer);
    const int top = std::max(layout.activity_top, layout.message_top);
    term_put_text(top, layout.message_row, 0, "");
    layout.message_row = top;
    layout.message_column = 0;
    draw_line_again(prompt, buffer);
}

// A character no command or name can hold is not dropped unseen: the bell
// rings, the refusal is shown, and the prompt and the text typed so far follow
// it again.
void refuse_character(const std::vector<std::string>& prompt, const StringBuffer& buffer) {
    term_bell();
    show_message(ascii_only_refusal, 0);
    begin_activity();
    draw_line_again(prompt, buffer);
}

}  // namespace

const char* ask(const char* prompt) {
    begin_activity();
    show_message(prompt, 0);
    return read_line(key_buffer);
}

// An extended key (arrows, function keys, Alt keys) is one key that types no
// character: the bell rings once. While the line is typed the message line
// never pauses: a pause would take the keys typed meanwhile.
const char* read_line(StringBuffer& buffer, std::size_t limit) {
    buffer_reset(buffer);
    const std::vector<std::string> prompt = shown_activity();
    redraw.typing = true;
    for (;;) {
        const TypedKey typed = read_typed_key();
        const int key = typed.key;
        if (ends_line(key)) {
            redraw.typing = false;
            return buffer_finish(buffer);
        }
        if (key == key_resized) {
            if (lay_out_again(true)) draw_line_again(prompt, buffer);
        } else if (key == repaint_key) {
            term_repaint();
        } else if ((key == backspace_key || key == clear_line_key) && buffer_length(buffer) == 0) {
            term_bell();
        } else if (key == backspace_key) {
            erase_last_character(buffer);
        } else if (key == clear_line_key) {
            clear_typed(buffer, prompt);
        } else if (printable(key)) {
            echo_character(buffer, key, limit);
        } else if (foreign_character(key)) {
            refuse_character(prompt, buffer);
        } else {
            term_bell();
        }
    }
}

}  // namespace vux
