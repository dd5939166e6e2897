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

void echo_character(StringBuffer& buffer, int key) {
    const char text[2] = {char(key), 0};
    show_message(text, layout.message_column);
    buffer_put_char(buffer, char(key));
}

}  // namespace

const char* ask(const char* prompt) {
    show_message(prompt, 0);
    return read_line(key_buffer);
}

// Each byte is judged on its own: the prefix of an extended key rings the
// bell, and its scan code counts as the byte it is.
const char* read_line(StringBuffer& buffer) {
    buffer_reset(buffer);
    for (;;) {
        const int key = translate_raw_key(term_read_key());
        if (ends_line(key)) return buffer_finish(buffer);
        if (key == backspace_key)
            erase_last_character(buffer);
        else if (printable(key))
            echo_character(buffer, key);
        else
            term_bell();
    }
}

}  // namespace vux
