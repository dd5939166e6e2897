// Bringing the screen up and down, the two terminal strings, and the banner.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "keyfile/keyfile.h"
#include "messages/messages.h"
#include "screen/screen.h"
#include "terminal/terminal.h"

namespace vux {

bool screen_active = false;
bool term_init_sent = false;

namespace {

// Set once the screen has been cleared for the layout: only from then on does
// the message line hold the last text, so only then is there a row to leave.
bool message_line_in_use = false;

const char* start_failure_text(int code) {
    switch (code) {
        case start_bad_screen:
            return "*** Bad SCREEN environment\n";
        case start_screen_out_of_range:
            return "*** SCREEN numbers out of range: rows and columns from 1 to 32767\n";
        default:
            return "*** Cannot reach keyboard or screen\n";
    }
}

bool screen_too_small(int rows, int columns) {
    return rows < minimum_screen_rows || columns < minimum_screen_columns;
}

// A terminal string present and not empty, or nullptr.
const std::string* terminal_string(const KeyDefinition* definition) {
    if (definition == nullptr || !has_keys(*definition)) return nullptr;
    return &*definition->keys;
}

// The bytes a terminal string puts on the screen: a line end follows it, as
// put_line_end ends a line.
std::string screen_string_bytes(const std::string& text) {
    std::string bytes = text;
    bytes += '\n';
    if (raw_console && isatty(fileno(stdout)) == 1) bytes += '\r';
    return bytes;
}

// The start-up notices from the top of a cleared screen, as the lines they are;
// when they take more rows than there are, the first ones scroll away.
void draw_startup_notices() {
    clear_screen();
    set_screen_size(screen_rows(), screen_columns());
    const std::string& text = startup_notices();
    redraw.drawing = true;
    std::size_t start = 0;
    for (std::size_t end; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        if (start > 0) next_message_row();
        show_message(text.substr(start, end - start).c_str(), layout.message_column);
    }
    redraw.drawing = false;
}

// A pause like the others: the notices are part of the screen, so a repaint
// (Ctrl-L, a continue) shows them again, and a resize draws them again at the
// new size, once the terminal is large enough.
void pause_for_startup_notices() {
    draw_startup_notices();
    while (!wait_for_space()) {
        const VideoSize size = term_wanted_size();
        if (size.rows == screen_rows() && size.columns == screen_columns()) {
            term_repaint();
            continue;
        }
        take_screen_size();  // says how large it must be meanwhile
        draw_startup_notices();
    }
    set_screen_size(screen_rows(), screen_columns());  // the message line starts afresh
}

}  // namespace

void start_screen(bool notices) {
    int16_t rows = 0;
    int16_t columns = 0;
    const int code = term_start(rows, columns);
    if (code == start_cannot_move_cursor) {
        put_formatted_str(stderr, "*** The terminal (TERM=%s) cannot move the cursor\n", terminal_type().c_str());
        terminate_program(1);
    }
    if (code != start_ok) {
        put_text(stderr, start_failure_text(code));
        terminate_program(1);  // the screen is not active: nothing to give back
    }
    screen_active = true;
    raw_console = true;
    set_screen_size(rows, columns);
    if (screen_too_small(rows, columns)) {
        put_formatted_2num(stderr, "*** Sorry, too small screen size; needed at least %dx%d; giving up\n",
                           minimum_screen_rows, minimum_screen_columns);
        terminate_program(1);
    }
    // The reader's reports on standard error stay readable until the user goes on.
    if (notices) pause_for_startup_notices();
    clear_screen();
    message_line_in_use = true;
}

void restore_screen() {
    if (screen_active) {
        // Before the layout is in use the cursor already stands below the last
        // text (a refusal ends with its own line end); moving it would not help.
        // Key definitions written on the screen have left the cursor below them.
        if (message_line_in_use && !save_state.on_screen) next_message_row();
        send_term_done();
        term_end();
    }
    screen_active = false;
    message_line_in_use = false;
}

// The string goes out byte for byte: the terminal may give meaning to any of
// them. When standard output is where the screen output goes, the string goes
// with it, so that the string and the redrawing after it reach the terminal
// in one write.
void send_terminal_string(const std::string& text) {
    if (!standard_output_is_screen()) {
        term_flush();
        std::fwrite(text.data(), 1, text.size(), stdout);
        put_line_end(stdout);
        std::fflush(stdout);
        return;
    }
    std::fflush(stdout);
    console_output_foreign(screen_string_bytes(text));
}

void send_term_init() {
    const std::string* text = terminal_string(term_init_definition);
    if (text == nullptr) {
        clear_message_line();
        return;
    }
    send_terminal_string(*text);
    // The string may have changed anything on the screen: draw it all again.
    redraw_screen();
    term_init_sent = true;
    prepare_signal_strings();
}

// A stop gives the terminal back and a continue takes it again, as leaving and
// "init" do; a signal that ends the program leaves as leaving does.
void prepare_signal_strings() {
    const std::string* init = term_init_sent ? terminal_string(term_init_definition) : nullptr;
    const std::string* done = term_init_sent ? terminal_string(term_done_definition) : nullptr;
    console_set_terminal_strings(init ? screen_string_bytes(*init) : std::string(),
                                 done ? screen_string_bytes(*done) : std::string());
}

void send_term_done() {
    if (!term_init_sent) return;
    if (const std::string* text = terminal_string(term_done_definition)) send_terminal_string(*text);
}

void show_banner() {
    static constexpr const char* banner_lines[] = {
        nullptr,  // the release line, formatted below
        "Type an operation name and press its new keys; ? gives help.",
        "This program allows you to redefine the key bindings for the VUX editor operations, "
        "producing a key definitions file.",
    };
    std::snprintf(message_buffer, message_buffer_size, "VUX Release %s.", release_string);
    for (const char* line : banner_lines) {
        show_message(line ? line : message_buffer, 0);
        next_message_row();
    }
    next_message_row();  // an empty row below the banner
}

}  // namespace vux
