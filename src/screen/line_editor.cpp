// The line editor: one line typed on the message line, echoed as it comes.
#include "bindings/bindings.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

namespace {

constexpr int backspace_key = 8;
constexpr int linefeed_key = 10;
constexpr int return_key = 13;

bool ends_line(int key) { return key == -1 || key == return_key || key == linefeed_key; }
bool printable(int key) { return key >= 32 && key <= 126; }

// Erases the last character typed; at column 0 the text had wrapped, so the
// character stands at the end of the row above.
void erase_last_character(StringBuffer& buffer) {
    if (buffer_length(buffer) == 0) {
        term_bell();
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

void echo_character(StringBuffer& buffer, int key) {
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

}  // namespace

const char* ask(const char* prompt) {
    begin_activity();
    show_message(prompt, 0);
    return read_line(key_buffer);
}

// An extended key (arrows, function keys, Alt keys) is one key that types no
// character: the bell rings once, and its scan code is passed over.
const char* read_line(StringBuffer& buffer) {
    buffer_reset(buffer);
    const std::vector<std::string> prompt = shown_activity();
    bool scan_code_next = false;
    for (;;) {
        const int key = translate_raw_key(term_read_key());
        if (scan_code_next && key != key_resized && key != -1) {
            scan_code_next = false;
            continue;
        }
        if (ends_line(key)) return buffer_finish(buffer);
        if (key == key_resized) {
            if (lay_out_again(true)) draw_line_again(prompt, buffer);
        } else if (key == repaint_key) {
            term_repaint();
        } else if (key == backspace_key)
            erase_last_character(buffer);
        else if (printable(key))
            echo_character(buffer, key);
        else {
            term_bell();
            scan_code_next = key == extended_key_prefix;
        }
    }
}

}  // namespace vux
