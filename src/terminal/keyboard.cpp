// Keyboard input through the key decoder.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "terminal/terminal.h"

namespace vux {

namespace {

using Clock = std::chrono::steady_clock;

struct KeyboardState {
    bool looked_at_input = false;  // fd 0, its erase character and ESCDELAY have been looked at
    bool from_terminal = false;    // fd 0 is a terminal: its bytes go through the decoder
    bool erase_is_del = false;     // the terminal's erase character is 127: 8 and 127 swap
    int escape_delay = default_escape_delay_ms;
    bool ended = false;            // end of input or a read error: every later read gives -1
    std::string pending;           // bytes read but not yet decoded
    unsigned char queued[2] = {};  // the decoded key, handed out one byte per read
    int queued_length = 0;
    int queued_next = 0;
    Clock::time_point last_byte;   // the escape delay runs from here
};
KeyboardState keyboard;

enum class Arrival { byte, timeout, end };

void look_at_input() {
    if (keyboard.looked_at_input) return;
    keyboard.looked_at_input = true;
    keyboard.from_terminal = isatty(0) != 0;
    termios modes{};
    keyboard.erase_is_del = keyboard.from_terminal && tcgetattr(0, &modes) == 0 && modes.c_cc[VERASE] == 127;
    keyboard.escape_delay = escape_delay_ms(std::getenv("ESCDELAY"));
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A key typed ahead is there already: reading it does not wait.
bool input_waiting() {
    pollfd input{0, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// The one place that reads fd 0: one byte, waiting at most wait_ms for it
// (without limit when negative). The screen is brought up to date first when
// the program may now wait for the user; keys typed ahead are taken first, so
// that a quick typist's keys cost one update, not one each.
Arrival read_input_byte(int wait_ms, unsigned char& byte) {
    // ---- Stand-in until the key wait gives key_resized itself.
    if (screen_resize_pending) {
        screen_resize_pending = 0;
        term_repaint();
    }
    // ---- End of stand-in.
    if (!input_waiting()) term_flush();
    if (wait_ms >= 0) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            pollfd input{0, POLLIN, 0};
            const int ready = poll(&input, 1, remaining_ms(deadline));
            if (ready > 0) break;
            if (ready == 0) return Arrival::timeout;
            if (errno != EINTR) return Arrival::end;
        }
    }
    for (;;) {
        const ssize_t n = read(0, &byte, 1);
        if (n == 1) return Arrival::byte;
        if (n < 0 && errno == EINTR) continue;
        return Arrival::end;
    }
}

// A byte as the callers take it: a signed 8-bit value, so 255 reads as -1.
int widened(unsigned char byte) { return static_cast<signed char>(byte); }

int next_queued() { return widened(keyboard.queued[keyboard.queued_next++]); }

int deliver(const DecodedKey& key) {
    keyboard.pending.erase(0, key.consumed);
    keyboard.queued[0] = key.bytes[0];
    keyboard.queued[1] = key.bytes[1];
    keyboard.queued_length = key.length;
    keyboard.queued_next = 0;
    return next_queued();
}

int remaining_delay_ms() {
    return remaining_ms(keyboard.last_byte + std::chrono::milliseconds(keyboard.escape_delay));
}

// Bytes of a sequence are waited for only while each comes within the escape delay
// of the one before; bytes that have arrived already are always taken.
int read_from_terminal() {
    for (;;) {
        unsigned char byte = 0;
        if (keyboard.pending.empty()) {
            if (keyboard.ended || read_input_byte(-1, byte) != Arrival::byte) {
                keyboard.ended = true;
                return -1;
            }
            keyboard.pending += static_cast<char>(byte);
            keyboard.last_byte = Clock::now();
            continue;
        }
        const DecodedKey key = decode_key(keyboard.pending, keyboard.ended, keyboard.erase_is_del);
        if (key.kind != Decoded::partial) return deliver(key);
        switch (read_input_byte(remaining_delay_ms(), byte)) {
            case Arrival::byte:
                keyboard.pending += static_cast<char>(byte);
                keyboard.last_byte = Clock::now();
                break;
            case Arrival::end:
                keyboard.ended = true;
                break;
            case Arrival::timeout:
                return deliver(decode_key(keyboard.pending, true, keyboard.erase_is_del));
        }
    }
}

// A file or a pipe holds the keys in PC form already: bytes as stored.
int read_stored_byte() {
    unsigned char byte = 0;
    if (keyboard.ended || read_input_byte(-1, byte) != Arrival::byte) {
        keyboard.ended = true;
        return -1;
    }
    return widened(byte);
}

}  // namespace

int term_read_key() {
    if (keyboard.queued_next < keyboard.queued_length) return next_queued();
    look_at_input();
    return keyboard.from_terminal ? read_from_terminal() : read_stored_byte();
}

bool term_input_ended() {
    return keyboard.ended && keyboard.pending.empty() && keyboard.queued_next >= keyboard.queued_length;
}

void reset_keyboard() {
    keyboard = KeyboardState{};
    forget_console_modes();
}

}  // namespace vux
