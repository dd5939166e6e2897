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

bool printable(int byte) { return byte >= 32 && byte <= 126; }
// A Latin-1 character (A0 to FE): beyond ASCII, as a UTF-8 one is.
bool latin1_character(int byte) { return byte >= 0xA0 && byte <= 0xFE; }

// After a long line has scrolled its first rows out of the message area, the
// row above holds no typed text: the row is filled again with the end of the
// text instead.
void show_text_end(const std::string& typed) {
    const std::size_t width = std::size_t(layout.last_column);
    const std::string tail = typed.substr(typed.size() - std::min(typed.size(), width));
    term_put_text(layout.message_row, layout.message_row, 0, tail.c_str());
    layout.message_column = int(tail.size());
    term_sync(layout.message_row, layout.message_column);
}

// Erases the last character typed; at column 0 the text had wrapped, so the
// character stands at the end of the row above.
void erase_last_character(std::string& typed) {
    if (layout.message_column == 0 && layout.message_row <= std::max(layout.message_top, layout.activity_top)) {
        typed.pop_back();
        show_text_end(typed);
        return;
    }
    if (layout.message_column == 0) {
        --layout.message_row;
        layout.message_column = layout.last_column;
    }
    --layout.message_column;
    show_message("", layout.message_column);
    typed.pop_back();
}

void echo(char character) {
    const char text[2] = {character, 0};
    show_message(text, layout.message_column);
}

// Past the limit the bell rings and nothing is kept: what is typed is never
// longer than where it goes can hold.
void echo_character(std::string& typed, int byte, std::size_t limit) {
    if (typed.size() >= limit) {
        term_bell();
        return;
    }
    echo(char(byte));
    typed += char(byte);
}

// After a resize: the prompt as it was shown, then the text typed so far,
// echoed as it was typed so that it wraps where typing would wrap it.
void draw_line_again(const std::vector<std::string>& prompt, const std::string& typed) {
    redraw.drawing = true;
    for (const std::string& row : prompt) show_message(row.c_str(), 0);
    for (const char c : typed) echo(c);
    redraw.drawing = false;
}

// Ctrl-U: the rows of the line are cleared and the prompt is shown again
// above nothing, also when a long line had scrolled it away.
void clear_typed(std::string& typed, const std::vector<std::string>& prompt) {
    typed.clear();
    const int top = std::max(layout.activity_top, layout.message_top);
    term_put_text(top, layout.message_row, 0, "");
    layout.message_row = top;
    layout.message_column = 0;
    draw_line_again(prompt, typed);
}

// A character no command or name can hold is not dropped unseen: the bell
// rings, the refusal is shown, and the prompt and the text typed so far follow
// it again.
void refuse_character(const std::vector<std::string>& prompt, const std::string& typed) {
    term_bell();
    show_message(ascii_only_refusal, 0);
    begin_activity();
    draw_line_again(prompt, typed);
}

// The line's keys: a byte edits it or types a character; anything else types nothing.
void take_byte(std::string& typed, int byte, const std::vector<std::string>& prompt, std::size_t limit) {
    if (byte == repaint_key) {
        term_repaint();
    } else if ((byte == backspace_key || byte == clear_line_key) && typed.empty()) {
        term_bell();
    } else if (byte == backspace_key) {
        erase_last_character(typed);
    } else if (byte == clear_line_key) {
        clear_typed(typed, prompt);
    } else if (printable(byte)) {
        echo_character(typed, byte, limit);
    } else if (latin1_character(byte)) {
        refuse_character(prompt, typed);
    } else {
        term_bell();
    }
}

}  // namespace

std::string ask(const char* prompt) {
    begin_activity();
    show_message(prompt, 0);
    return read_line();
}

// An extended key (arrows, function keys, Alt keys) is one key that types no
// character: the bell rings once. While the line is typed the message line
// never pauses: a pause would take the keys typed meanwhile.
std::string read_line(std::size_t limit) {
    std::string typed;
    const std::vector<std::string> prompt = shown_activity();
    redraw.typing = true;
    for (;;) {
        const Key key = term_read_key();
        if (key.kind == KeyKind::end_of_input || is_byte_key(key, return_key) || is_byte_key(key, linefeed_key)) break;
        switch (key.kind) {
            case KeyKind::resized:
                if (lay_out_again(true)) draw_line_again(prompt, typed);
                break;
            case KeyKind::byte:
                take_byte(typed, key.code, prompt, limit);
                break;
            case KeyKind::character:
                refuse_character(prompt, typed);
                break;
            case KeyKind::extended:
            case KeyKind::no_pc_code:
            case KeyKind::prefix_byte:
            case KeyKind::end_of_input:
                term_bell();
                break;
        }
    }
    redraw.typing = false;
    return typed;
}

}  // namespace vux
