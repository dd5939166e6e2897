// The terminal: the screen copy and its drawing operations, the renderer that
// brings the terminal up to date with the copy, the console output buffer,
// keyboard input through the key decoder, and the console modes.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vux {

enum class ScreenKind { ansi, bios };

// Start codes of term_start.
constexpr int start_ok = 0;
constexpr int start_already_started = 1;
constexpr int start_no_console = 5;  // the terminal would not take the raw modes
constexpr int start_no_memory = 6;
constexpr int start_bad_screen = 7;
// SCREEN asks for more rows or columns than any screen has (above max_screen_dimension).
constexpr int start_screen_out_of_range = 8;
// The terminfo entry of TERM has no cursor address: nothing was sent.
constexpr int start_cannot_move_cursor = 9;
// The entry is of a hard-copy terminal, or of a generic type of terminal: nothing was sent.
constexpr int start_hard_copy = 10;
constexpr int start_generic_terminal = 11;

// Rows and columns never exceed this: every coordinate of the program is 16-bit.
constexpr int max_screen_dimension = 32767;

// ---- Drawing operations ------------------------------------------------------------
// They change only the screen copy; the terminal is brought up to date at the
// next flush (term_flush, before a key is read, and term_end).
// Screen text: zero-terminated bytes, character in bits 0-6, standout in bit 7.
int term_start(int& rows, int& columns);
void term_end();
void term_put_text(int first_row, int last_row, int indent, const char* text);
// Message text (messages, paths, the texts of the messages file): zero-terminated
// bytes, never in standout. Under a UTF-8 locale a character one column wide
// shows as itself; anything else that is not printable ASCII (another width,
// any character in another locale, a control) shows as '?': one cell for a
// whole UTF-8 character, one for each byte that is none. Laid out as
// term_put_text lays out screen text.
void term_put_message(int first_row, int last_row, int indent, const char* text);
// The cells message text takes on the screen.
int message_cells(std::string_view text);
// The character set of the user's locale is taken when a text first needs it.
void take_user_locale_when_needed();
// The bytes of message text that fill its first `cells` cells (all when it
// takes fewer).
std::size_t message_bytes(std::string_view text, int cells);
void term_scroll(int first_row, int last_row, int count);
void term_sync(int row, int column);
void term_bell();
bool term_started();
// The terminal's contents count as unknown: the next flush clears the screen
// and sends the whole copy.
void term_repaint();
// The copy takes the new size, every cell blank, and the terminal's contents
// count as unknown; false, and nothing changed, when the memory cannot be had.
bool term_resize(int rows, int columns);
// TERM as the terminal's description was read with (empty when unset).
const std::string& terminal_type();
int screen_rows();
int screen_columns();
// The character the copy holds at (row, column), in UTF-8; a blank off the screen.
std::string screen_copy_cell(int row, int column);
// Whether that cell stands out.
bool screen_copy_standout(int row, int column);

// Size of the terminal on fd 1, else fd 0, else 80 x 25.
struct VideoSize {
    int rows = 25;
    int columns = 80;
};
VideoSize video_screen_size();
// The size the screen takes now: what SCREEN states, the rest the terminal's
// size in BIOS mode or 25 x 80 in ANSI mode, as at the start.
VideoSize term_wanted_size();

// ---- Console output ----------------------------------------------------------------
// Flushes standard output's stdio buffer, then brings the terminal up to date
// and writes everything with one write(2).
void term_flush();
int term_output_fd();
// Bytes for the terminal itself (the terminal strings): they go out as they are,
// after the screen as drawn so far and in the same write. The renderer knows
// nothing of what the terminal shows afterwards.
void console_output_foreign(std::string_view bytes);
// Bytes that change neither a cell nor the cursor (mode switches), sent in
// order at the next flush.
void console_output_control(std::string_view bytes);
// Text went to the terminal past the renderer (standard output or standard error
// on the same terminal), after a term_flush: it stays on the screen until the
// program draws again, and then the whole screen is drawn afresh.
void term_text_written();

// Where the console output goes: fd 1 unless set (the key tester sends it to
// the keyboard's terminal when standard output is not one).
void term_set_output_fd(int fd);

// ---- Keyboard and console ------------------------------------------------------------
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

// The next whole key. A resize never splits one: bytes of a key that has begun
// stay waiting, and the key comes whole at the next read. The end of input
// comes on a terminal only before the console is taken: while the program holds
// the terminal, a terminal that has gone away is a hang-up, and the program
// leaves as SIGHUP makes it.
Key term_read_key();
// Set by the window-change signal, and by anyone who wants the next key wait
// to answer a resize; a wait for a key is interrupted by the signal at once.
extern volatile sig_atomic_t screen_resize_pending;
void install_resize_handler();  // the window-change signal sets screen_resize_pending
// Sets screen_resize_pending and wakes a key wait at once; safe in a signal handler.
void request_relayout();
// Waits, taking no key, until screen_resize_pending is set (when no key can come).
void term_wait_for_resize();
bool term_input_ended();  // term_read_key has given the end of input: no key will ever come again
// Takes the terminal on fd 0, when it is one: raw modes, application cursor and
// keypad mode, Alt as ESC. Started in the background, it first waits stopped until
// the program is in the foreground. False, with the terminal as it was, when the
// terminal does not take the raw modes.
bool console_begin();
void console_end();  // gives it back: the key modes off, exactly the saved modes
// The screen has a new height: the bytes that give the terminal back are made
// again for it (an entry's scrolling region reset may name the height).
void console_screen_resized();
// The terminal went away while the program held it (a read gave nothing, an
// error or a hang-up): the program leaves as SIGHUP makes it, keeping a changed
// session. Nothing happens when the program does not hold the terminal.
void console_input_hung_up();
// Leaves as a hang-up does (the changed session kept, the terminal given back),
// then writes `notice` and the kept file's name and ends with `status`.
[[noreturn]] void console_leave_as_hang_up(int status, const char* notice);
// Gives the terminal back at once from the bytes prepared beforehand, as a
// signal that ends the program does: for an end that can allocate nothing.
void console_abandon();
// Says so on standard error, gives the terminal back and ends with status 255.
[[noreturn]] void report_memory_exhausted();
extern bool reporting_memory_exhausted;  // the report has begun: a second one only ends
// Every signal that ends the program gives the terminal back (sending the
// [term-done] bytes given here) and removes the file named here, then ends with
// status 128 + the signal; a crash gives the modes back and goes on dying; SIGTSTP,
// SIGTTIN and SIGTTOU give the terminal back and stop, SIGCONT takes it again
// (sending the [term-init] bytes given here) and asks for a repaint.
void install_signal_handlers();
// The terminal strings' bytes as a stop, a continue and an ending signal send them;
// empty for none. Kept ready because a signal handler cannot build them.
void console_set_terminal_strings(std::string_view on_take, std::string_view on_leave);
// What SIGHUP and SIGTERM keep before the program ends: the file written whole
// under the first free of its names (files/). nullptr: nothing to keep. When it
// cannot be written, the handler says so on standard error after giving the
// terminal back.
struct SafeFile;
void console_keep_session_on_hangup(const SafeFile* kept);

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
// and the entry's strings, one prefix tree. A node's code is the key its bytes
// make, if any.
struct KeyTree {
    struct Node {
        unsigned char byte = 0;  // the byte that leads here from the parent
        bool ends_key = false;   // the bytes from the root to here are a whole key:
        KeyKind kind = KeyKind::no_pc_code;  // an extended key (code: its scan code), a byte, or none the PC has
        int code = 0;
        int child = -1;          // the first node one byte further, or -1
        int sibling = -1;        // the parent's next child, or -1
    };
    std::vector<Node> nodes{Node{}};  // the root first: no byte yet
};
// xterm's built-in forms, then the entry's key strings over them.
KeyTree key_tree(const std::vector<EntryKey>& entry);
// The built-in forms alone: no entry.
const KeyTree& builtin_key_tree();
// The key strings of the entry of TERM (the built-in ones before the terminal is described).
const KeyTree& terminal_entry_keys();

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
