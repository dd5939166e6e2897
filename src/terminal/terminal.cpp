// The terminal as the rest of the program takes it: the screen made ready and
// the console taken together, and keys read with the console acting on what the
// keyboard meets (a terminal gone away, a keyboard protocol to switch on).
#include "input/keyboard_protocol.h"
#include "render/screen_copy.h"
#include "terminal/terminal.h"
#include "terminal/testing.h"

namespace vux {

int term_start(int& rows, int& columns) {
    const int code = screen_start(rows, columns);
    if (code != start_ok) return code;
    if (!console_begin()) return start_no_console;
    screen_set_started(true);
    return start_ok;
}

void term_end() {
    console_end();  // sends the last update with the key modes off
    screen_set_started(false);
}

bool term_resize(int rows, int columns) {
    if (!screen_resize(rows, columns)) return false;
    console_screen_resized();
    return true;
}

// A terminal that goes away while the program holds it is a hang-up; the
// protocol an answer chooses is switched on before the next byte is waited for.
Key term_read_key() {
    Key key;
    for (bool resume = false;; resume = true) {
        const bool whole = keyboard_read_key(key, resume, term_flush);
        if (keyboard_take_hang_up()) console_input_hung_up();
        if (whole) return key;
        keyboard_protocol_switched(console_switch_protocol(keyboard_take_wanted_protocol()));
    }
}

void term_wait_for_resize() {
    while (!screen_resize_pending) {
        term_flush();
        keyboard_wait_for_signal();
    }
}

void term_reset_for_tests() {
    discard_console_output();
    screen_reset_for_tests();
}

void reset_keyboard() {
    forget_keyboard_input();
    forget_console_modes();
}

}  // namespace vux
