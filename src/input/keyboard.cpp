// Keyboard input through the key decoder, and the key wait that a change of
// the window's size interrupts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "input/input.h"
#include "input/keyboard_protocol.h"

namespace vux {

volatile sig_atomic_t screen_resize_pending = 0;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char extended_prefix_byte = 0xFF;

struct KeyboardState {
    bool looked_at_input = false;  // fd 0, its erase character and ESCDELAY have been looked at
    bool from_terminal = false;    // fd 0 is a terminal: its bytes go through the decoder
    bool erase_is_del = false;     // the terminal's erase character is 127: 8 and 127 swap
    int escape_delay = default_escape_delay_ms;
    bool ended = false;            // end of input or a read error: every later read gives the end
    std::string pending;           // bytes read but not yet a whole key
    Clock::time_point last_byte;   // the escape delay runs from here
    bool hung_up = false;          // the terminal went away during this read
    KeyboardProtocol wanted = KeyboardProtocol::legacy;  // an answer chose it: the console switches it on
    const KeyTree* keys = nullptr; // the entry's key strings, once the terminal is described
    void (*before_wait)() = nullptr;  // brings the screen up to date (keyboard_read_key)
};
KeyboardState keyboard;

// The resize handler writes a byte here besides setting the flag, so that a
// wait that has just looked at the flag still wakes up: the key wait polls
// the read end along with fd 0.
struct ResizeWakeUp {
    int read_end = -1;
    int write_end = -1;
};
ResizeWakeUp resize_wake_up;

enum class Arrival { byte, timeout, end, resized };

void look_at_input() {
    if (keyboard.looked_at_input) return;
    keyboard.looked_at_input = true;
    // Reading the modes tells whether fd 0 is a terminal, as isatty asks it.
    termios modes{};
    const bool modes_read = tcgetattr(0, &modes) == 0;
    keyboard.from_terminal = modes_read || errno == EIO;  // EIO: a terminal that has hung up
    keyboard.erase_is_del = modes_read && modes.c_cc[VERASE] == 127;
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

void on_window_change(int) { request_relayout(); }

void drain_wake_up() {
    char bytes[64];
    if (resize_wake_up.read_end < 0) return;
    while (read(resize_wake_up.read_end, bytes, sizeof bytes) > 0) {
    }
}

// The request is taken before the wake-up bytes are drained: a signal in
// between leaves the flag set, and it is seen at the next key wait.
void take_resize() {
    screen_resize_pending = 0;
    drain_wake_up();
}

// Waits until fd 0 has a byte (or has ended), at most wait_ms (without limit
// when negative), unless the screen must be laid out again first: that
// interrupts the wait at once. With `keys` false only a resize is waited for.
Arrival wait_for_input(int wait_ms, bool keys = true) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (screen_resize_pending) return Arrival::resized;
        pollfd ready[2] = {{keys ? 0 : -1, POLLIN, 0}, {resize_wake_up.read_end, POLLIN, 0}};
        const int count = poll(ready, 2, wait_ms < 0 ? -1 : remaining_ms(deadline));
        if (count < 0 && errno != EINTR) return Arrival::end;
        if (count == 0) return Arrival::timeout;
        if (count > 0 && ready[0].revents != 0) return Arrival::byte;
        // A wake-up byte whose request has been taken already is only drained.
        if (count > 0 && !screen_resize_pending) drain_wake_up();
    }
}

// The one place that reads fd 0: one byte, waiting at most wait_ms for it
// (without limit when negative). The screen is brought up to date first when
// the program may now wait for the user; keys typed ahead are taken first, so
// that a quick typist's keys cost one update, not one each.
Arrival read_input_byte(int wait_ms, unsigned char& byte) {
    if (!input_waiting() && keyboard.before_wait != nullptr) keyboard.before_wait();
    const Arrival arrival = wait_for_input(wait_ms);
    if (arrival != Arrival::byte) return arrival;
    for (;;) {
        const ssize_t n = read(0, &byte, 1);
        if (n == 1) return Arrival::byte;
        if (n < 0 && errno == EINTR) continue;
        return Arrival::end;
    }
}

Key resized_key() { return {KeyKind::resized, 0, {}}; }
Key end_key() { return {KeyKind::end_of_input, 0, {}}; }

// Takes the key's bytes out of the input: they arrive with it.
Key take_key(KeyKind kind, int code, std::size_t count) {
    Key key{kind, code, keyboard.pending.substr(0, count)};
    keyboard.pending.erase(0, count);
    return key;
}

// A byte as the callers take it: 255 cannot be part of a key sequence, so it
// comes as a kind of its own.
Key byte_key(int byte, std::size_t count) {
    return byte == extended_prefix_byte ? take_key(KeyKind::prefix_byte, 0, count) : take_key(KeyKind::byte, byte, count);
}

Key decoded_key(const DecodedKey& decoded) {
    switch (decoded.kind) {
        case Decoded::no_pc_code: return take_key(KeyKind::no_pc_code, 0, decoded.consumed);
        case Decoded::character: return take_key(KeyKind::character, 0, decoded.consumed);
        default: break;
    }
    if (decoded.key == KeyKind::byte) return byte_key(decoded.code, decoded.consumed);
    return take_key(decoded.key, decoded.code, decoded.consumed);
}

// An answer to the keyboard questions cut by a slow link is still on its way
// after the escape delay: its start waits longer (keyboard_protocol.cpp).
int remaining_delay_ms() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - keyboard.last_byte);
    const int window = std::max(keyboard.escape_delay, answer_window_ms(keyboard.pending, int(since.count())));
    return remaining_ms(keyboard.last_byte + std::chrono::milliseconds(window));
}

// A terminal that goes away while the program holds it is a hang-up, whatever
// tells the program first: the read's end, an error, or SIGHUP.
void input_ends() {
    if (keyboard.from_terminal) keyboard.hung_up = true;
    keyboard.ended = true;
}

// One byte, waiting without limit, unless the screen must be laid out again
// first; at the end of input no byte comes, for good.
Arrival wait_for_byte(unsigned char& byte) {
    if (keyboard.ended) return Arrival::end;
    const Arrival arrival = read_input_byte(-1, byte);
    if (arrival == Arrival::end) input_ends();
    return arrival;
}

void take_byte(unsigned char byte) {
    keyboard.pending += static_cast<char>(byte);
    keyboard.last_byte = Clock::now();
}

// Bytes of a sequence are waited for only while each comes within the escape delay
// of the one before; bytes that have arrived already are always taken. The
// terminal's replies are taken out of the input here, whenever they come.
Key read_from_terminal() {
    for (;;) {
        unsigned char byte = 0;
        if (keyboard.pending.empty()) {
            const Arrival arrival = wait_for_byte(byte);
            if (arrival == Arrival::resized) return resized_key();
            if (arrival != Arrival::byte) return end_key();
            take_byte(byte);
            continue;
        }
        const KeyTree& keys = keyboard.keys != nullptr ? *keyboard.keys : builtin_key_tree();
        DecodedKey key = decode_key(keyboard.pending, keyboard.ended, keyboard.erase_is_del, keys);
        if (key.kind == Decoded::partial) {
            switch (read_input_byte(remaining_delay_ms(), byte)) {
                case Arrival::byte:
                    take_byte(byte);
                    continue;
                case Arrival::end:
                    input_ends();
                    continue;
                case Arrival::resized:
                    // The bytes of the sequence so far stay pending: the key is
                    // decoded whole after the screen has been laid out again.
                    return resized_key();
                case Arrival::timeout:
                    key = decode_key(keyboard.pending, true, keyboard.erase_is_del, keys);
                    break;
            }
        }
        if (key.kind == Decoded::dropped) {
            keyboard.pending.erase(0, key.consumed);
            keyboard.wanted = keyboard_answer_taken(key.reply);
            if (keyboard.wanted != KeyboardProtocol::legacy) return end_key();  // no key yet
            continue;
        }
        return decoded_key(key);
    }
}

// A file or a pipe holds the keys in PC form already: bytes as stored, an
// extended key as the byte 0 and its scan code. A resize between the two
// leaves the 0 waiting, so that the key still comes whole.
Key read_stored_key() {
    for (;;) {
        unsigned char byte = 0;
        const Arrival arrival = wait_for_byte(byte);
        if (arrival == Arrival::resized) return resized_key();
        if (arrival != Arrival::byte) {
            keyboard.pending.clear();  // a 0 whose scan code never came is no whole key
            return end_key();
        }
        take_byte(byte);
        if (keyboard.pending.size() == 1 && byte == 0) continue;
        if (keyboard.pending.size() == 1) return byte_key(byte, 1);
        // No key has the scan code 0, and a key file cannot hold its zero byte.
        return take_key(byte == 0 ? KeyKind::no_pc_code : KeyKind::extended, byte, 2);
    }
}

}  // namespace

bool keyboard_read_key(Key& key, bool resume, void (*before_wait)()) {
    keyboard.before_wait = before_wait;
    if (resume) {
        key = read_from_terminal();
    } else {
        look_at_input();
        key = screen_resize_pending    ? resized_key()
              : keyboard.from_terminal ? read_from_terminal()
                                       : read_stored_key();
    }
    if (keyboard.wanted != KeyboardProtocol::legacy) return false;
    if (key.kind == KeyKind::resized) take_resize();
    return true;
}

KeyboardProtocol keyboard_take_wanted_protocol() { return std::exchange(keyboard.wanted, KeyboardProtocol::legacy); }

bool keyboard_take_hang_up() { return std::exchange(keyboard.hung_up, false); }

void keyboard_use_keys(const KeyTree& keys) { keyboard.keys = &keys; }

void keyboard_wait_for_signal() { wait_for_input(-1, false); }

std::string_view keyboard_pending_input() { return keyboard.pending; }

bool term_input_ended() {
    return keyboard.ended && keyboard.pending.empty();
}

void request_relayout() {
    const int saved_errno = errno;
    screen_resize_pending = 1;
    if (resize_wake_up.write_end >= 0) {
        const char byte = 0;
        (void)!write(resize_wake_up.write_end, &byte, 1);  // a full pipe wakes the wait already
    }
    errno = saved_errno;
}

// The key wait sleeps in poll(2), which a signal always interrupts, and the
// wake-up pipe covers the moment before it: SA_RESTART keeps every other call
// (writes to the terminal, changes of its modes) from failing with EINTR.
void install_resize_handler() {
    if (resize_wake_up.read_end < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            resize_wake_up.read_end = ends[0];
            resize_wake_up.write_end = ends[1];
        }
    }
    struct sigaction action{};
    action.sa_handler = on_window_change;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

void forget_keyboard_input() {
    const KeyTree* keys = keyboard.keys;
    keyboard = KeyboardState{};
    keyboard.keys = keys;
}

}  // namespace vux
