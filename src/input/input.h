// Keyboard input: whole keys read from the terminal through the key decoder,
// or from a file or a pipe as stored; the key wait that a change of the
// window's size interrupts; the keyboard protocol's answers taken out of the input.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vux {

// What one read of the keyboard gives.
enum class KeyKind : unsigned char {
    byte,          // `code` is the byte (1 to 254) the key gives
    extended,      // `code` is the PC scan code of the key (the PC's byte 0 and that code)
    character,     // a character of more than one byte: `bytes` holds its UTF-8
    no_pc_code,    // a key combination the PC keyboard has no code for (Ctrl with a
                   // semicolon, Super with anything ...): never some other key
    prefix_byte,   // the byte 255 (ÿ in Latin-1): a key sequence cannot hold it, since
                   // it is the key file's extended-key prefix
    resized,       // no key: the screen must be laid out again or repainted (the
                   // window changed size, or the program was continued)
    end_of_input,  // no key will ever come again: every later read gives it too
};

// A whole key. `bytes` is what arrived for it: the terminal's sequence, or the
// stored bytes of a file or a pipe; empty for a resize and the end of input.
struct Key {
    KeyKind kind = KeyKind::end_of_input;
    int code = 0;
    std::string bytes;
};
inline bool is_byte_key(const Key& key, int byte) { return key.kind == KeyKind::byte && key.code == byte; }

// Set by the window-change signal, and by anyone who wants the next key wait
// to answer a resize; a wait for a key is interrupted by the signal at once.
extern volatile sig_atomic_t screen_resize_pending;
void install_resize_handler();  // the window-change signal sets screen_resize_pending
// Sets screen_resize_pending and wakes a key wait at once; safe in a signal handler.
void request_relayout();
bool term_input_ended();  // term_read_key has given the end of input: no key will ever come again

// ---- The keyboard (keyboard.cpp) -------------------------------------------------------
// The console reads keys through these (term_read_key): it acts on what the
// keyboard cannot, a terminal gone away and a keyboard protocol to switch on.
struct KeyTree;
// The next whole key into `key`, true; false when, before any key, an answer chose
// a keyboard protocol that the console is to switch on first
// (keyboard_take_wanted_protocol): keyboard_read_key(key, true, ...) then goes on
// where it stopped. `before_wait` runs whenever the keyboard is about to wait
// for the user (no key typed ahead): the screen is brought up to date then, so
// that a quick typist's keys cost one update, not one each.
bool keyboard_read_key(Key& key, bool resume, void (*before_wait)());
enum class KeyboardProtocol : int;
KeyboardProtocol keyboard_take_wanted_protocol();
// The terminal went away during the last read (a read gave nothing, an error or a
// hang-up); asked once.
bool keyboard_take_hang_up();
// The key strings the decoder looks up whole from now on (the entry's).
void keyboard_use_keys(const KeyTree& keys);
// Waits, taking no key, until a signal comes.
void keyboard_wait_for_signal();
// Bytes read from the terminal and not yet decoded (the start of a reply, say).
std::string_view keyboard_pending_input();
// Forgets pending input and end of input, and looks at fd 0 and ESCDELAY again
// at the next read.
void forget_keyboard_input();

// ---- Key decoder -------------------------------------------------------------------
// Turns what a terminal sends for function, cursor and editing keys, for keys
// with modifiers (xterm's and rxvt's forms, kitty's keyboard protocol, xterm's
// modifyOtherKeys) and for Alt into the PC's keys: an extended key with its scan
// code, or the byte the PC gives. It takes the terminal's replies out of the input.
enum class Decoded {
    key,         // a whole key: `bytes` stand for the first `consumed` input bytes
    partial,     // the bytes may still become a key: wait for more, within the escape delay
    none,        // no key: the first byte is delivered as itself
    no_pc_code,  // a whole key (`consumed` bytes) that the PC keyboard has no code for
    dropped,     // `consumed` bytes that are no key: a reply of the terminal, a key let go
    character,   // a character of more than one byte (UTF-8): the first `consumed` input bytes
};

// The replies that matter to the keyboard protocol.
enum class TerminalReply {
    none,
    keyboard_flags,     // ESC [ ? flags u: the terminal speaks kitty's keyboard protocol
    device_attributes,  // ESC [ ? ... c: the answer to the device attributes request
};

struct DecodedKey {
    Decoded kind = Decoded::partial;
    KeyKind key = KeyKind::byte;  // a key, or the byte of `none`: a byte or an extended key
    int code = 0;                 // the byte, or the scan code
    std::size_t consumed = 0;         // input bytes the key takes
    TerminalReply reply = TerminalReply::none;  // what was dropped
};

// Key strings of the terminal's terminfo entry: they settle what the decoder's
// tables leave open (ESC Tab, the keypad's middle key) and name keys the tables
// lack, whatever byte they start with.
struct EntryKey {
    std::string bytes;
    int code = 0;  // the scan code of the extended key it is; 0: the PC has no such key
};
// The key strings the decoder looks up whole: xterm's forms without parameters
// and the entry's strings, one prefix tree, built when the first key is looked
// up (a run that ends before any key never builds it). A node's code is the
// key its bytes make, if any.
struct KeyTree {
    struct Node {
        unsigned char byte = 0;  // the byte that leads here from the parent
        bool ends_key = false;   // the bytes from the root to here are a whole key:
        KeyKind kind = KeyKind::no_pc_code;  // an extended key (code: its scan code), a byte, or none the PC has
        int code = 0;
        int child = -1;          // the first node one byte further, or -1
        int sibling = -1;        // the parent's next child, or -1
    };
    std::vector<EntryKey> entry;         // the entry's strings, over the built-in forms
    mutable std::vector<Node> nodes;     // the root first (no byte yet); empty until built
};
// xterm's built-in forms, then the entry's key strings over them.
KeyTree key_tree(std::vector<EntryKey> entry);
// The built-in forms alone: no entry.
const KeyTree& builtin_key_tree();

constexpr int default_escape_delay_ms = 25;
// ESCDELAY's value in milliseconds; the default when unset or not a number.
int escape_delay_ms(const char* value);
// Decodes the key at the start of `pending`. Once `delay_expired`, no more bytes
// are waited for. `erase_is_del`: the terminal's erase character is 127, so the
// Backspace key (127) is given as 8 and the key sending 8 as 127.
// `keys`: the key strings looked up whole, the entry's among them; a proper prefix
// of one waits for the rest. ESC Tab is BACKTAB only where the entry says so.
DecodedKey decode_key(std::string_view pending, bool delay_expired, bool erase_is_del,
                      const KeyTree& keys = builtin_key_tree());

}  // namespace vux
